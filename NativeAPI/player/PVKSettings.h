#ifndef PVKSETTINGS_H
#define PVKSETTINGS_H

#include <functional>

#include "PError.h"
#include "PPropertyBag.h"
#include "PString.h"
#include "PVariant.h"
#include "PXMLParametersBuilder.h"
#include "tessary/tvariant.h"

typedef std::function<PVariant(tVariant*)> PVKSettingsConverter;

struct PVKSettingsParameterMetadata {
    bool hidden = false;    // a record, but no element in the XML
    bool readOnly = false;
    PVKSettingsConverter converter;
    PXMLParametersBuilder::ParametersTypes type = PXMLParametersBuilder::String;
    PVariant value;         // starts as the default text
};

struct PVKSettingsPrivate;

// An add-in's equipment settings: the XML that describes them and the values set by the host.
class PVKSettings {
public:
    PVKSettings();
    ~PVKSettings();
    PVKSettings(const PVKSettings&) = delete;
    PVKSettings& operator=(const PVKSettings&) = delete;

    bool addPage(const PString& caption);
    bool addGroup(const PString& caption);
    // The first registration of a name wins.
    bool addParameter(const PString& name, const PString& caption, const PString& description,
                      PXMLParametersBuilder::ParametersTypes type, const PString& defaultValue,
                      const PXMLParametersBuilder::ChoiceList& choices, bool hidden = false,
                      const PVKSettingsConverter& converter = PVKSettingsConverter());
    bool addParameter(const PString& name, const PString& caption, const PString& description,
                      PXMLParametersBuilder::ParametersTypes type, const PString& defaultValue, bool readOnly,
                      bool hidden = false, const PVKSettingsConverter& converter = PVKSettingsConverter());

    bool empty() const;
    PPropertyBag getSettings() const;
    PString getXML() const;
    // False on failure, which getLastError() then describes; read-only parameters take values too.
    bool setParameter(const PString& name, tVariant* value);
    PError getLastError() const;
    void clear();

private:
    PVKSettingsPrivate* d;
};

#endif
