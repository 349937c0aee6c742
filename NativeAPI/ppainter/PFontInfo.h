#ifndef PFONTINFO_H
#define PFONTINFO_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "PSharedDataPtr.h"
#include "PString.h"

#ifdef TESSARY_WINDOWS_LAYER
#include <wingdi.h>
#endif

struct PFontInfoPrivate {
    PString family;
    PString name;
    PString style;
    PString format;
    PString filePath;
    uint32_t flags = 0;
#ifdef TESSARY_WINDOWS_LAYER
    // The font as GDI enumerated it, to create it again when it is opened.
    LOGFONTA logFont{};
#endif
};

// A font description. Two descriptions are the same font when family and name match.
class PFontInfo : public PSharedDataPtr<PFontInfoPrivate> {
public:
    PFontInfo();
    explicit PFontInfo(PFontInfoPrivate* record);
    PFontInfo(const PFontInfo& other) = default;
    PFontInfo& operator=(const PFontInfo& other) = default;
    ~PFontInfo() override = default;

    PString family() const;
    PString name() const;
    PString style() const;
    PString format() const;
    PString filePath() const;
    uint32_t flags() const;
    const PFontInfoPrivate* getPrivateData() const;

    bool isValid() const;
    bool operator==(const PFontInfo& other) const;
    bool operator!=(const PFontInfo& other) const { return !(*this == other); }

    // family + ":" + name, the text behind the hash.
    PString identity() const;

    static PFontInfo getFontInfo(const PString& name);
    static PFontInfo getFontInfo(unsigned long index);
    static unsigned long getAvailibleFontsInfoCount();
    static std::vector<PFontInfo> getAvailibleFontsInfo();

    // The built-in font "default", made afresh each time.
    static PFontInfo defaultFontInfo();
};

namespace std {
template <>
struct hash<PFontInfo> {
    std::size_t operator()(const PFontInfo& font) const { return std::hash<PString>()(font.identity()); }
};
}

struct PFontPrivate {
    PFontInfo info;
    uint64_t fontSize = 0;
};

// A font description with a pixel size; copies share one record (no copy-on-write).
class PFont {
public:
    PFont(const PString& family, const PString& name, unsigned long size);
    PFont(const PFontInfo& info, unsigned long size);
    virtual ~PFont() = default;

    unsigned long fontSize() const;
    void setFontSize(const unsigned long& size);
    PFontInfo fontInfo() const;

private:
    std::shared_ptr<PFontPrivate> d;
};

#endif
