#pragma once

#include <cstdint>

#include "PSharedDataPtr.h"

// 0xAARRGGBB; in memory byte 0 is blue, byte 3 alpha.
struct PColorPrivate
{
    uint32_t value = 0;
};

// Copies share one record and the setters write into it without detaching, so a
// colour handed to a painter or paint item follows later changes of the original.
class PColor : public PSharedDataPtr<PColorPrivate>
{
public:
    enum Format
    {
        Rgb = 0,  // 0x00RRGGBB
        Argb = 1, // 0xAARRGGBB, the stored form
        Bgra = 2  // 0xBBGGRRAA
    };

    PColor();
    // The format is not applied: the value is always taken as 0xAARRGGBB.
    PColor(unsigned int value, int format);
    PColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
    PColor(const PColor& other) = default;
    PColor& operator=(const PColor& other) = default;
    ~PColor() override = default;

    void setValue(unsigned int value, int format);
    void setR(unsigned char v);
    void setG(unsigned char v);
    void setB(unsigned char v);
    void setA(unsigned char v);

    unsigned char r() const;
    unsigned char g() const;
    unsigned char b() const;
    unsigned char a() const;

    unsigned int value(int format) const;
    operator unsigned int() const;
    bool operator==(const PColor& other) const;

    PColor inverted() const;
    PColor grayScaled() const;

    static PColor fromGray(unsigned char g);
    static unsigned int fromGray(unsigned char g, int format);
    static unsigned int color(unsigned int value, int fromFormat, int toFormat);

private:
    uint32_t raw() const;
    void setChannel(int shift, unsigned char v);
};
