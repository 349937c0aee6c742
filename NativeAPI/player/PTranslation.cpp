/*
 * Keeps texts in a two-level table, from locale number to string id to text, behind one mutex per
 * PTranslation. XML reaches the table through load, whose document format and error handling
 * depend on PLAYER_SCOPED_TRACE, or through loadTrForLocale, which both builds share. The free
 * tr() joins the process-wide table with the atomic default locale. The mutex is not recursive, so
 * code that holds it must write through storeTexts and must not call setTr or tr.
 */
#include "PTranslation.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>

#include <tinyxml2.h>

#include "KeyValue.h"
#include "PXmlNodes.h"

namespace {

// Atomic because it is read and written without the table's mutex. The number behind English
// differs by build: 1 with PLAYER_SCOPED_TRACE, 0 without.
std::atomic<int> gDefaultLocaleId{PLocale::English};

typedef KeyValue<PString, PString> Texts;

#if !PLAYER_SCOPED_TRACE
const char* const kBadXml = "Bad xml";
const char* const kBadFormat = "Bad xml localization format";
#endif

} // namespace

PLocale::LocaleID PLocale::getDefaultLocaleId() { return static_cast<LocaleID>(gDefaultLocaleId.load()); }

// The id is not checked against the loaded texts. With a locale that has none, the free tr()
// answers with the default texts it is given.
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
    // The extended inner table has to be put back under its locale; for a new locale this is also
    // what creates the entry.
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

#if !PLAYER_SCOPED_TRACE
bool PTranslation::load(const std::string& document, PError* error)
{
    // Staging area for the whole document. Nothing reaches the shared table until parsing has
    // succeeded, so an error in the last element leaves the table as it was.
    std::map<PString, std::map<int, PString>> pending;
    PError working;
    try {
        // Entities are decoded, and the white space around a text is kept as part of it.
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
            // The format is strict here: a child of another name or a string without sid rejects
            // the document instead of being skipped.
            if (std::string(string->Name()) != "string" || !sid)
                throw P_ERROR_NM(100, kBadFormat);
            for (const tinyxml2::XMLElement* locale = string->FirstChildElement(); locale;
                 locale = locale->NextSiblingElement()) {
                const char* lid = locale->Attribute("lid");
                const tinyxml2::XMLNode* first = locale->FirstChild();
                // The text must be the first child of the locale element. An empty element, or one
                // that begins with a comment or a nested element, fails the check below and with
                // it the whole load.
                const tinyxml2::XMLText* text = first ? first->ToText() : nullptr;
                if (std::string(locale->Name()) != "locale" || !lid || !text)
                    throw P_ERROR_NM(100, kBadFormat);
                // Names that map to the same locale share one slot and the last one wins: with lid
                // "en" followed by "de", both count as English and the "de" text is kept.
                pending[PString(sid)][PLocale::getLocaleIdFromName(PString(lid))] = PString(text->Value());
            }
        }
    } catch (const PError& e) {
        working = e;
    } catch (...) {
        working = P_ERROR_NM(2, "");
    }
    // A caller that passes `error` gets the outcome there, on success too; without it a failure
    // leaves the method as an exception. The other build's load reports a failure through its
    // result alone.
    if (error)
        *error = working;
    else if (working.code() != 0)
        throw working;
    if (working.code() != 0)
        return false;
    // setTr locks for each text itself, so the mutex must not be held around this loop.
    for (const auto& entry : pending)
        for (const auto& text : entry.second)
            setTr(entry.first, static_cast<PLocale::LocaleID>(text.first), text.second);
    return true;
}
#endif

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

namespace {

const char kTranslationModule[] = "NativeAPI/player/PTranslation";
const char* const kInvalidFormat = "Invalid localization xml fromat";

PError translationError(int code, const PString& message, const char* method)
{
    return PError(code, message, PString(kTranslationModule), PString(method), 0);
}

// Parses into `doc`; the reader's own error text is the message of a failure.
void readDocument(PXmlDocument& doc, const PString& text, const char* method)
{
    // Syntax errors get the same code 100 as a wrong structure; only the message tells them apart.
    PString readerError;
    if (!doc.setContent(text, false, &readerError))
        throw translationError(100, readerError, method);
}

// Each element from the first child named "String" on: its "id" and its text.
template <class Store>
void readStrings(const PXmlElement& parent, Store store)
{
    // The name is asked for only when finding the first element. The step to the next sibling
    // takes no name, so elements called something else after the first "String" are read as texts
    // too.
    for (PXmlElement s = parent.firstChildElement(PString("String")); s.isValid(); s = s.nextSiblingElement())
        store(s.attribute(PString("id"), PVariant(std::string())).toPString(), s.text());
}

// Later texts of a key replace earlier ones. The locale's map is taken out of the table
// while it grows, so it is not copied for every text.
void storeTexts(KeyValue<int, Texts>& table, int locale, const std::vector<std::pair<PString, PString>>& found)
{
    // Returning early keeps a locale without texts out of the table, so isEmpty() does not count
    // it as loaded.
    if (found.empty())
        return;
    Texts texts = table.value(locale, Texts());
    // An empty map takes the locale's place while `texts` grows. The setValue after the loop must
    // follow, or the locale would lose its earlier texts.
    table.setValue(locale, Texts());
    for (const auto& entry : found)
        texts.setValue(entry.first, entry.second);
    table.setValue(locale, texts);
}

// Runs the body and turns whatever it throws into a returned error. A PError passes through with
// its own code and message, other exceptions become code 2, and a normal end gives a default
// PError with code 0.
template <class Body>
PError guarded(const char* method, Body body)
{
    try {
        body();
    } catch (const PError& e) {
        return e;
    } catch (const std::exception& e) {
        return translationError(2, PString(e.what()), method);
    } catch (...) {
        return translationError(2, PString("unexpected error"), method);
    }
    return PError();
}

} // namespace

PError PTranslation::loadTrForLocale(int locale, const PString& document)
{
    // Held from parsing to storing, which is why the texts go in through storeTexts: setTr would
    // lock the same mutex again.
    std::lock_guard<std::mutex> guard(d->lock);
    return guarded("loadTrForLocale", [&]() {
        PXmlDocument doc;
        readDocument(doc, document, "loadTrForLocale");
        // Texts are collected first, so the table is touched once per call and only after the list
        // has been read to its end.
        std::vector<std::pair<PString, PString>> found;
        const PXmlElement list = doc.firstChildElement(PString()).firstChildElement(PString());
        if (!list.isValid())
            throw translationError(100, PString(kInvalidFormat), "loadTrForLocale");
        readStrings(list, [&](const PString& key, const PString& text) { found.emplace_back(key, text); });
        storeTexts(d->table, locale, found);
    });
}

#if PLAYER_SCOPED_TRACE
bool PTranslation::load(const std::string& document, PError* error)
{
    std::lock_guard<std::mutex> guard(d->lock);
    const PError outcome = guarded("load", [&]() {
        PXmlDocument doc;
        readDocument(doc, PString(document), "load");
        const PXmlElement locales = doc.getElement(PString("Settings/Locales"));
        if (!locales.isValid())
            throw translationError(100, PString(kInvalidFormat), "load");
        for (PXmlElement l = locales.firstChildElement(PString("Locale")); l.isValid(); l = l.nextSiblingElement()) {
            std::vector<std::pair<PString, PString>> found;
            const PString id = l.attribute(PString("id"), PVariant(std::string())).toPString();
            // The order of the tests matters: "rus" contains both "ru" and "us" and must come out
            // as Russian. An id with neither, such as "en", goes to customLocale, so several such
            // locales share one table and later texts replace earlier ones with the same key.
            const int locale = id.contains(PString("ru"))   ? PLocale::Russian
                               : id.contains(PString("us")) ? PLocale::English
                                                            : PLocale::customLocale;
            readStrings(l, [&](const PString& key, const PString& text) { found.emplace_back(key, text); });
            // Stored locale by locale, unlike the staged load of the other build: an exception in
            // the third locale leaves the first two in the table.
            storeTexts(d->table, locale, found);
        }
    });
    if (error)
        *error = outcome;
    return outcome.code() == 0;
}
#endif

std::vector<PString> PTranslation::keys(int locale) const
{
    std::lock_guard<std::mutex> guard(d->lock);
    // A locale that is not in the table falls back to an empty Texts, so no separate check is
    // needed.
    return d->table.value(locale, Texts()).keys();
}
