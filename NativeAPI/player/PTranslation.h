#ifndef PTRANSLATION_H
#define PTRANSLATION_H

#include <string>
#include <vector>

#include "PError.h"
#include "PString.h"

// The process-wide default locale and language names.
class PLocale {
public:
#if PLAYER_SCOPED_TRACE
    // The recognition builds count from 1 and know a localisation loaded at run time.
    enum LocaleID : int {
        English = 1,
        Russian = 2,
        customLocale = 65536
    };
#else
    enum LocaleID : int {
        English = 0,
        Russian = 1
    };
#endif

    static LocaleID getDefaultLocaleId();
    static void setDefaultLocaleId(LocaleID id);
    // Russian when the name contains "ru" anywhere (case-sensitive), else English.
    static LocaleID getLocaleIdFromName(const PString& name);
};

class PTranslationPrivate;

// Table of texts by string id and locale, filled from localisation XML or setTr.
class PTranslation {
public:
    PTranslation();
    virtual ~PTranslation();
    PTranslation(const PTranslation&) = delete;
    PTranslation& operator=(const PTranslation&) = delete;

    void setTr(const PString& id, PLocale::LocaleID locale, const PString& text);
    // The stored text, or defaultText; no fallback to another locale.
    PString tr(const PString& id, const PString& defaultText, PLocale::LocaleID locale) const;
#if PLAYER_SCOPED_TRACE
    // Settings/Locales/Locale(id)/String(id) documents: a locale id containing "ru" is
    // Russian, else one containing "us" English, else the custom locale. Texts stored
    // before a failure stay.
#else
    // Adds the texts of a whole valid document; a failed load changes nothing.
#endif
    bool load(const std::string& document, PError* error = nullptr);
    // The texts of one locale from the children of the root's first child element: each
    // element from the first "String" on gives its "id" attribute and its text.
    // Never throws; texts stored before a failure stay.
    PError loadTrForLocale(int locale, const PString& document);
    // The keys of one locale, in the table's own order; empty for a locale never loaded.
    std::vector<PString> keys(int locale) const;
    bool clear();
    bool isEmpty() const;

private:
    PTranslationPrivate* d;
};

// The process-wide table.
PTranslation* getTranslation();
// The process-wide table's text in the current default locale.
PString tr(const PString& id, const PString& defaultText);

#endif
