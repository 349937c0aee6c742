#ifndef PINIREADER_H
#define PINIREADER_H

#include <memory>
#include <string>

#include "PError.h"
#include "PPropertyBag.h"
#include "PString.h"

struct PINIReaderPrivate;

// Reads a flat file of "key = value" lines (";" starts a comment, no sections) into a bag of
// string values. The first good read is kept until the path changes.
class PINIReader {
public:
    explicit PINIReader(const PString& path = PString());
    ~PINIReader();
    PINIReader(const PINIReader&) = delete;
    PINIReader& operator=(const PINIReader&) = delete;

    void setFilePath(const PString& path);
    PPropertyBag getSettings();
    PError lastError() const;

    static PPropertyBag readSettings(const PString& path, PError* error = nullptr);

private:
    std::unique_ptr<PINIReaderPrivate> d;
};

// Parses INI text. For a non-empty text `error` (when given) always receives the outcome.
PPropertyBag parseIniData(const std::string& text, PError* error = nullptr);

#endif
