/*
 * Keeps a colour as one 32-bit number and does the channel access and format conversion with
 * shifts and masks on it. Reads go through raw and single-channel writes through setChannel;
 * without a record, reads give 0 and the setters do nothing. The derived colours are new objects
 * that carry the alpha over unchanged.
 */
#include "PColor.h"

PColor::PColor() = default;

PColor::PColor(unsigned int value, int /*format*/)
{
    record()->value = value;
}

PColor::PColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    record()->value = (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

uint32_t PColor::raw() const
{
    const PColorPrivate* p = record();
    return p ? p->value : 0;
}

// Writes go into the shared record on purpose: every copy sees them.
void PColor::setChannel(int shift, unsigned char v)
{
    PColorPrivate* p = record();
    if (!p)
        return;
    // Clears the eight bits at shift before setting them, so the other three channels survive:
    // 0x80 at shift 8 turns 0xFF112233 into 0xFF118033.
    p->value = (p->value & ~(uint32_t(0xFF) << shift)) | (uint32_t(v) << shift);
}

void PColor::setValue(unsigned int value, int /*format*/)
{
    if (PColorPrivate* p = record())
        p->value = value;
}

void PColor::setR(unsigned char v) { setChannel(16, v); }
void PColor::setG(unsigned char v) { setChannel(8, v); }
void PColor::setB(unsigned char v) { setChannel(0, v); }
void PColor::setA(unsigned char v) { setChannel(24, v); }

unsigned char PColor::r() const { return (raw() >> 16) & 0xFF; }
unsigned char PColor::g() const { return (raw() >> 8) & 0xFF; }
unsigned char PColor::b() const { return raw() & 0xFF; }
unsigned char PColor::a() const { return (raw() >> 24) & 0xFF; }

unsigned int PColor::value(int format) const
{
    switch (format) {
    case Rgb:
        return raw() & 0x00FFFFFFu;
    case Bgra:
        // Reverses the byte order of the stored form: 0xFF112233 becomes 0x332211FF.
        return (uint32_t(b()) << 24) | (uint32_t(g()) << 16) | (uint32_t(r()) << 8) | a();
    default:
        return raw();
    }
}

PColor::operator unsigned int() const
{
    return raw();
}

bool PColor::operator==(const PColor& other) const
{
    return raw() == other.raw();
}

PColor PColor::inverted() const
{
    return PColor(static_cast<unsigned char>(255 - r()), static_cast<unsigned char>(255 - g()),
                  static_cast<unsigned char>(255 - b()), a());
}

PColor PColor::grayScaled() const
{
    // A plain mean, truncated: 10, 20 and 25 add up to 55 and give 18.
    const unsigned char gray = static_cast<unsigned char>((unsigned(r()) + g() + b()) / 3);
    return PColor(gray, gray, gray, a());
}

PColor PColor::fromGray(unsigned char g)
{
    return PColor(g, g, g, 255);
}

unsigned int PColor::fromGray(unsigned char g, int format)
{
    switch (format) {
    case Rgb:
        return g * 0x010101u;
    case Bgra:
        // The multiplication copies g into the three upper bytes without carries, and the addition
        // fills in full alpha: 0x40 gives 0x404040FF.
        return g * 0x01010100u + 0xFFu;
    default:
        return 0xFF000000u + g * 0x010101u;
    }
}

unsigned int PColor::color(unsigned int value, int fromFormat, int toFormat)
{
    return PColor(value, fromFormat).value(toFormat);
}
