#include "PTranslation.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>

#include <tinyxml2.h>

#include "KeyValue.h"

namespace {

std::atomic<int> gDefaultLocaleId{PLocale::English};

typedef KeyValue<PString, PString> Texts;

const char* const kBadXml = "Bad xml";
const char* const kBadFormat = "Bad xml localization format";

} // namespace

PLocale::LocaleID PLocale::getDefaultLocaleId() { return static_cast<LocaleID>(gDefaultLocaleId.load()); }

void PLocale::setDefaultLocaleId(LocaleID id) { gDefaultLocaleId.exchange(id); }

PLocale::LocaleID PLocale::getLocaleIdFromName(const PString& name)
{
    return name.contains(PString("ru")) ? Russian : English;
}

class PTranslationPrivate {
public:
    mutable std::mutex lock;
    KeyValue<int, Texts> table;
};

PTranslation::PTranslation() : d(new PTranslationPrivate) {}

PTranslation::~PTranslation() { delete d; }

void PTranslation::setTr(const PString& id, PLocale::LocaleID locale, const PString& text)
{
    std::lock_guard<std::mutex> guard(d->lock);
    Texts texts = d->table.value(locale, Texts());
    texts.setValue(id, text);
    d->table.setValue(locale, texts);
}

PString PTranslation::tr(const PString& id, const PString& defaultText, PLocale::LocaleID locale) const
{
    std::lock_guard<std::mutex> guard(d->lock);
    // Reading never creates a table for the locale.
    if (!d->table.contains(locale))
        return defaultText;
    return d->table.value(locale, Texts()).value(id, defaultText);
}

bool PTranslation::load(const std::string& document, PError* error)
{
    std::map<PString, std::map<int, PString>> pending;
    PError working;
    try {
        tinyxml2::XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
        if (xml.Parse(document.data(), document.size()) != tinyxml2::XML_SUCCESS)
            throw P_ERROR_NM(100, kBadXml);
        const tinyxml2::XMLElement* root = xml.FirstChildElement("localization");
        if (!root)
            throw P_ERROR_NM(100, kBadFormat);
        const tinyxml2::XMLElement* strings = root->FirstChildElement("strings");
        if (!strings)
            throw P_ERROR_NM(100, kBadFormat);
        for (const tinyxml2::XMLElement* string = strings->FirstChildElement(); string;
             string = string->NextSiblingElement()) {
            const char* sid = string->Attribute("sid");
            if (std::string(string->Name()) != "string" || !sid)
                throw P_ERROR_NM(100, kBadFormat);
            for (const tinyxml2::XMLElement* locale = string->FirstChildElement(); locale;
                 locale = locale->NextSiblingElement()) {
                const char* lid = locale->Attribute("lid");
                const tinyxml2::XMLNode* first = locale->FirstChild();
                const tinyxml2::XMLText* text = first ? first->ToText() : nullptr;
                if (std::string(locale->Name()) != "locale" || !lid || !text)
                    throw P_ERROR_NM(100, kBadFormat);
                pending[PString(sid)][PLocale::getLocaleIdFromName(PString(lid))] = PString(text->Value());
            }
        }
    } catch (const PError& e) {
        working = e;
    } catch (...) {
        working = P_ERROR_NM(2, "");
    }
    if (error)
        *error = working;
    else if (working.code() != 0)
        throw working;
    if (working.code() != 0)
        return false;
    for (const auto& entry : pending)
        for (const auto& text : entry.second)
            setTr(entry.first, static_cast<PLocale::LocaleID>(text.first), text.second);
    return true;
}

bool PTranslation::clear()
{
    std::lock_guard<std::mutex> guard(d->lock);
    d->table.clear();
    return true;
}

bool PTranslation::isEmpty() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->table.size() == 0;
}

PTranslation* getTranslation()
{
    // Built on first use so that it exists before any other start-up code asks for it.
    static PTranslation g_translation;
    return &g_translation;
}

namespace {
// Created while the library loads, as the rest of the framework's process-wide objects.
PTranslation* const gTranslationAtLoad = getTranslation();
}

PString tr(const PString& id, const PString& defaultText)
{
    return getTranslation()->tr(id, defaultText, PLocale::getDefaultLocaleId());
}
