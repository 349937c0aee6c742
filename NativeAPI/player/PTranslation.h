#ifndef PTRANSLATION_H
#define PTRANSLATION_H

#include <string>

#include "PError.h"
#include "PString.h"

// The process-wide default locale and language names.
class PLocale {
public:
    enum LocaleID : int {
        English = 0,
        Russian = 1
    };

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
    // Adds the texts of a whole valid document; a failed load changes nothing.
    bool load(const std::string& document, PError* error = nullptr);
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
