#ifndef PXMLPARAMETERSBUILDER_H
#define PXMLPARAMETERSBUILDER_H

#include <string>
#include <utility>
#include <vector>

#include "PString.h"

struct PXMLParametersBuilderPrivate;

// Writes the equipment-settings document: Settings / Page / Group / Parameter.
class PXMLParametersBuilder {
public:
    enum ParametersTypes : int32_t { Boolean = 1, Number = 2, String = 3 };
    typedef std::vector<std::pair<PString, PString>> ChoiceList;  // (value, shown text)

    PXMLParametersBuilder();
    ~PXMLParametersBuilder();
    PXMLParametersBuilder(const PXMLParametersBuilder&) = delete;
    PXMLParametersBuilder& operator=(const PXMLParametersBuilder&) = delete;

    void init();
    void clear();
    bool addPage(const PString& caption);
    // The group goes into the current page, the parameter into the current group; without
    // one nothing is written. Both answer false.
    bool addGroup(const PString& caption);
    bool addParameter(const PString& name, const PString& caption, const PString& description,
                      ParametersTypes type, const PString& defaultValue, const ChoiceList& choices);
    bool addParameter(const PString& name, const PString& caption, const PString& description,
                      ParametersTypes type, const PString& defaultValue, bool readOnly);
    // The encoding name is not used: the text is always UTF-8.
    PString toString(const std::string& encoding) const;

private:
    PXMLParametersBuilderPrivate* d;
};

#endif
