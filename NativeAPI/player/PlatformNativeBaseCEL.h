#ifndef PLATFORMNATIVEBASECEL_H
#define PLATFORMNATIVEBASECEL_H

#include <cstdint>

#include "PPropertyBag.h"
#include "PlatformNativeBase.h"

// The component base with an information number of its own and a set of optional calls
// that an add-in class may register as host methods. Each call has the form of a method
// handler and writes only into the values it names, when they are given.
class PlatformNativeBaseCEL : public PlatformNativeBaseEx {
public:
    PlatformNativeBaseCEL();
    PlatformNativeBaseCEL(const PString& version, const PString& name, uint32_t infoNumber);
    ~PlatformNativeBaseCEL() override;

    // The information number: 4000 unless constructed with another.
    long GetInfo() override;

    // Unsupported here: report code 1006, answer false.
    virtual bool getDescription(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    // GetInfo() as a 32-bit integer.
    virtual bool getInfoNumber(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    // The last error's code as a result code, its message into parameter 0.
    virtual bool getLastErrorInfo(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    virtual bool getVersionText(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    // The component-information XML into parameter 0.
    virtual bool writeComponentInfoXml(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    // Parameter 1 as localisation of the custom locale, which becomes the default locale.
    virtual bool loadLocaleTranslations(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    virtual bool getParameters(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    virtual bool setParameter(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    virtual bool open(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    virtual bool close(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    virtual bool test(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    virtual bool getEmptyText(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    virtual bool doNothing(tVariant* result, tVariant* params, long count, IMemoryManager* memory);

    // The component-information XML: declaration, "ExtCompT" with "progId", "Strings"
    // with one "String" per key of the default locale.
    PString componentInfoXml() const;

private:
    bool unsupported(const char* call, int line, tVariant* result);

    uint32_t* infoNumber;
};

// A "Parameters" document with one "Parameter" (Name, Value) per key of the bag.
PString writeParametersXML(const PPropertyBag& bag);
// The bag of such a document; the first of equal names wins. Empty for an empty text
// (code 120) or a text that is not XML (code 100), reported through `error` when given.
PPropertyBag readParametersXML(const PString& text, PError* error = nullptr);

#endif
