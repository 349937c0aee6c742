/*
 * Turns optional host calls into answers through the player converters, and turns component
 * information and parameter bags into XML. A call fetches its arguments with param() and answers
 * through the converters, which ignore a null destination, so a host may leave out results or
 * parameters. Calls without an implementation share unsupported(), which records an error that
 * getLastErrorInfo() can later hand out. Loading a localisation changes the default locale, and
 * with it the later error texts and component XML. The two free functions at the end are a pair:
 * one writes the text that the other reads.
 */
#include "PlatformNativeBaseCEL.h"

#include "PDebug.h"
#include "PTranslation.h"
#include "PXmlNodes.h"
#include "pconversion.h"

namespace {

const char kModule[] = "NativeAPI/player/PlatformNativeBaseCEL";

// Parameter `index` of a call, or null.
tVariant* param(tVariant* params, long count, long index)
{
    // With count 1, index 0 gives the first value and index 1 gives null. Only the upper bound is
    // tested, so index must not be negative.
    return params && index < count ? &params[index] : nullptr;
}

} // namespace

PlatformNativeBaseCEL::PlatformNativeBaseCEL() : infoNumber(new uint32_t(4000)) {}

PlatformNativeBaseCEL::PlatformNativeBaseCEL(const PString& version, const PString& name, uint32_t number)
    : PlatformNativeBaseEx(version, name), infoNumber(new uint32_t(number))
{
}

PlatformNativeBaseCEL::~PlatformNativeBaseCEL() { delete infoNumber; }

long PlatformNativeBaseCEL::GetInfo()
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetInfo()");
    return static_cast<long>(*infoNumber);
}

bool PlatformNativeBaseCEL::unsupported(const char* call, int line, tVariant* result)
{
    // The locale is read on each call, so a switch of the default locale takes effect at once. Any
    // id other than 2 gets the English text.
    const PString message(PLocale::getDefaultLocaleId() == PLocale::LocaleID(2) ? "Метод не поддерживается"
                                                                                : "Method unsupported");
    // The host receives 1006, while the kept error has code 1, so getLastErrorInfo() answers 1
    // after such a call.
    pushError(1006, componentName(), PError(1, message, PString(kModule), PString(call), line));
    if (result)
        player::bool2var(result, false);
    return false;
}

bool PlatformNativeBaseCEL::getDescription(tVariant* result, tVariant*, long, IMemoryManager*)
{
    return unsupported("getDescription", __LINE__, result);
}

bool PlatformNativeBaseCEL::getInfoNumber(tVariant* result, tVariant*, long, IMemoryManager*)
{
    // GetInfo() is virtual, so a derived class's number is the one reported. The number is
    // narrowed to 32 bits and then sign-extended, because int2var() fills the whole 64-bit
    // payload.
    if (result)
        player::int2var(result, static_cast<unsigned long long>(static_cast<long long>(static_cast<int32_t>(GetInfo()))),
                        TV_I4);
    return true;
}

bool PlatformNativeBaseCEL::getLastErrorInfo(tVariant* result, tVariant* params, long count, IMemoryManager* memory)
{
    // One copy serves both writes, so the code and the message belong to the same error.
    const PError last = getLastError();
    if (result)
        player::int2var(result, static_cast<unsigned long long>(static_cast<long long>(last.code())), TV_HRESULT);
    // Without parameter 0 the message is dropped and the call still succeeds.
    player::pstr2var(param(params, count, 0), last.message(), memory);
    return true;
}

bool PlatformNativeBaseCEL::getVersionText(tVariant* result, tVariant*, long, IMemoryManager* memory)
{
    player::pstr2var(result, version(), memory);
    return true;
}

PString PlatformNativeBaseCEL::componentInfoXml() const
{
    // Read once, so that the keys and their translations come from the same locale.
    const int locale = PLocale::getDefaultLocaleId();
    PXmlDocument doc;
    PXmlElement root = doc.createElement(PString("ExtCompT"));
    root.setAttribute(PString("progId"), PVariant(componentName()));
    doc.appendChild(root);
    PXmlElement strings = doc.createElement(PString("Strings"));
    root.appendChild(strings);
    PTranslation* table = getTranslation();
    for (const PString& key : table->keys(locale)) {
        PXmlElement s = doc.createElement(PString("String"));
        s.setAttribute(PString("id"), PVariant(key));
        s.setText(table->tr(key, PString(), static_cast<PLocale::LocaleID>(locale)));
        strings.appendChild(s);
    }
    return doc.toString();
}

bool PlatformNativeBaseCEL::writeComponentInfoXml(tVariant* result, tVariant* params, long count,
                                                  IMemoryManager* memory)
{
    // The answer is true even when parameter 0 is missing and the text goes nowhere.
    player::pstr2var(param(params, count, 0), componentInfoXml(), memory);
    if (result)
        player::bool2var(result, true);
    return true;
}

bool PlatformNativeBaseCEL::loadLocaleTranslations(tVariant* result, tVariant* params, long count, IMemoryManager*)
{
    const PString language(param(params, count, 0));
    (void)language;
    const PString document(param(params, count, 1));
    // A broken localisation is not reported; the custom locale is chosen all the same.
    getTranslation()->loadTrForLocale(PLocale::LocaleID(65536), document);
    // From here on unsupported() uses its English text and componentInfoXml() lists the keys of
    // this locale.
    PLocale::setDefaultLocaleId(PLocale::LocaleID(65536));
    if (result)
        player::bool2var(result, true);
    return true;
}

bool PlatformNativeBaseCEL::getParameters(tVariant* result, tVariant*, long, IMemoryManager*)
{
    return unsupported("getParameters", __LINE__, result);
}

bool PlatformNativeBaseCEL::setParameter(tVariant* result, tVariant*, long, IMemoryManager*)
{
    return unsupported("setParameter", __LINE__, result);
}

bool PlatformNativeBaseCEL::open(tVariant* result, tVariant*, long, IMemoryManager*)
{
    return unsupported("open", __LINE__, result);
}

bool PlatformNativeBaseCEL::close(tVariant* result, tVariant*, long, IMemoryManager*)
{
    return unsupported("close", __LINE__, result);
}

bool PlatformNativeBaseCEL::test(tVariant* result, tVariant*, long, IMemoryManager*)
{
    return unsupported("test", __LINE__, result);
}

bool PlatformNativeBaseCEL::getEmptyText(tVariant* result, tVariant* params, long count, IMemoryManager* memory)
{
    // An empty text needs no host block: the converter marks a wide string of length 0. It still
    // refuses a null memory manager.
    player::pstr2var(param(params, count, 0), PString(), memory);
    if (result)
        player::bool2var(result, true);
    return true;
}

bool PlatformNativeBaseCEL::doNothing(tVariant* result, tVariant*, long, IMemoryManager*)
{
    if (result)
        player::bool2var(result, true);
    return true;
}

// The carriage return is replaced in the finished text, not in the single values. A value "a\rb"
// therefore leaves as "a&#13;b", and its ampersand is not escaped a second time.
PString writeParametersXML(const PPropertyBag& bag)
{
    PXmlDocument doc;
#if !PLAYER_SCOPED_TRACE
    doc.setContent(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
#endif
    PXmlElement parameters = doc.createElement(PString("Parameters"));
    doc.appendChild(parameters);
    for (const PString& key : bag.keys()) {
        PXmlElement p = doc.createElement(PString("Parameter"));
        p.setAttribute(PString("Name"), PVariant(key));
        p.setAttribute(PString("Value"), bag.value(key));
        parameters.appendChild(p);
    }
    // A reader turns a raw carriage return into a line feed; a character reference survives.
    return doc.toString().replace(PString("\r"), PString("&#13;"));
}

// The error is written only on the two failures and left alone on success, so a caller that tests
// it must pass one that holds no error.
PPropertyBag readParametersXML(const PString& text, PError* error)
{
    PPropertyBag bag;
    if (text.isEmpty()) {
        if (error)
            *error = PError(120, PString("parameters string is empty"), PString(kModule),
                            PString("readParametersXML"), __LINE__);
        return bag;
    }
    PXmlDocument doc;
    if (!doc.setContent(text)) {
        if (error)
            *error = PError(100, PString("failed to set content: possible bad xml format"), PString(kModule),
                            PString("readParametersXML"), __LINE__);
        return bag;
    }
    const PXmlElement parameters = doc.firstChildElement(PString("Parameters"));
    // The body does not check the element's own name: a child counts by its Name and Value
    // attributes alone.
    for (PXmlElement p = parameters.firstChildElement(PString()); p.isValid(); p = p.nextSiblingElement()) {
        const PString name = p.attribute(PString("Name"), PVariant()).toPString();
        // Stays a default variant when the element has no Value attribute. Searching the attribute
        // list keeps a missing Value apart from one that is present.
        PVariant value;
        for (const PString& attribute : p.attributes())
            if (attribute == PString("Value"))
                value = p.attribute(attribute, PVariant());
        bag.addValue(name, value);
    }
    return bag;
}
