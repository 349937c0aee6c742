/*
 * Describes fonts and finds them by name or by index. The built-in font "default" takes index 0
 * and the fonts of PSystemFontHelper follow, so other indexes are shifted down by one before they
 * go to the helper. PFont pairs such a description with a size.
 */
#include "PFontInfo.h"

#include "PSystemFontHelper.h"

namespace {
const PString& defaultName()
{
    static const PString name("default");
    return name;
}
}

PFontInfo::PFontInfo() = default;

// Takes ownership of record; null gives an empty one, so that d can be read without a check.
PFontInfo::PFontInfo(PFontInfoPrivate* record)
    : PSharedDataPtr<PFontInfoPrivate>(std::shared_ptr<PFontInfoPrivate>(record ? record : new PFontInfoPrivate))
{
}

PString PFontInfo::family() const { return d->family; }
PString PFontInfo::name() const { return d->name; }
PString PFontInfo::style() const { return d->style; }
PString PFontInfo::format() const { return d->format; }
PString PFontInfo::filePath() const { return d->filePath; }
uint32_t PFontInfo::flags() const { return d->flags; }
const PFontInfoPrivate* PFontInfo::getPrivateData() const { return d.get(); }

bool PFontInfo::isValid() const
{
    // Accepted first, as the built-in font has no path or face name and would fail the tests
    // below.
    if (d->name == defaultName())
        return true;
#ifdef TESSARY_WINDOWS_LAYER
    // GDI fonts have no file path: the enumerated face name stands for it.
    return !d->name.isEmpty() && static_cast<signed char>(d->logFont.lfFaceName[0]) > 0;
#else
    return !d->name.isEmpty() && !d->filePath.isEmpty();
#endif
}

bool PFontInfo::operator==(const PFontInfo& other) const
{
    // identity() must use the same two fields: equal fonts have to hash alike.
    return d->family == other.d->family && d->name == other.d->name;
}

PString PFontInfo::identity() const
{
    // Built in one piece: every cache lookup hashes it.
    const PString& family = d->family;
    const PString& name = d->name;
    player::vornstring units;
    units.reserve(family.size() + 1 + name.size());
    units.append(family.begin(), family.end());
    // Different pairs can give one text: "a:b" with "c" and "a" with "b:c" both make "a:b:c". They
    // then share a hash, and operator== tells them apart.
    units.push_back(':');
    units.append(name.begin(), name.end());
    return PString(units);
}

PFontInfo PFontInfo::defaultFontInfo()
{
    auto* record = new PFontInfoPrivate;
    record->family = defaultName();
    record->name = defaultName();
    return PFontInfo(record);
}

PFontInfo PFontInfo::getFontInfo(const PString& name)
{
    if (name.isEmpty() || name == defaultName())
        return defaultFontInfo();
    // Unlike the lookup by index, this returns the helper's answer without checking that it is
    // valid.
    return PSystemFontHelper::getFontInfo(name);
}

PFontInfo PFontInfo::getFontInfo(unsigned long index)
{
    if (index == 0)
        return defaultFontInfo();
    // Index 3 asks for the helper's font 2; an answer that is not valid becomes the default font.
    PFontInfo found = PSystemFontHelper::getFontInfo(static_cast<unsigned int>(index - 1));
    return found.isValid() ? found : defaultFontInfo();
}

unsigned long PFontInfo::getAvailibleFontsInfoCount()
{
    return static_cast<unsigned long>(PSystemFontHelper::getFontsCount()) + 1;
}

std::vector<PFontInfo> PFontInfo::getAvailibleFontsInfo()
{
    std::vector<PFontInfo> result;
    result.push_back(defaultFontInfo());
    for (const PFontInfo& font : PSystemFontHelper::getFontsInfo())
        result.push_back(font);
    return result;
}

PFont::PFont(const PString&, const PString& name, unsigned long size)
    : d(std::make_shared<PFontPrivate>())
{
    // The family argument is ignored: the name alone picks the font.
    d->info = PFontInfo::getFontInfo(name);
    d->fontSize = size;
}

PFont::PFont(const PFontInfo& info, unsigned long size)
    : d(std::make_shared<PFontPrivate>())
{
    d->info = info;
    d->fontSize = size;
}

unsigned long PFont::fontSize() const { return static_cast<unsigned long>(d->fontSize); }
void PFont::setFontSize(const unsigned long& size) { d->fontSize = size; }
PFontInfo PFont::fontInfo() const { return d->info; }
