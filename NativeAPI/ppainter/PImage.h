#pragma once

#include <cstddef>
#include <cstdint>

#include "KeyValue.h"
#include "PAbstractPaintDevice.h"
#include "PBitset.h"
#include "PByteArray.h"
#include "PColor.h"
#include "PSharedDataPtr.h"
#include "PString.h"

struct PImagePrivate
{
    PByteArray data;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t pitch = 0;
    uint32_t format = 0;
    PBitset bits; // most-significant-bit-first view of data, for 1-bit images
    KeyValue<PString, PString> notes;
};

// A rectangle in device pixels: the far edge (x + width, y + height) is excluded.
struct PDeviceRect
{
    int x, y;
    unsigned int width, height;
};

// A raster image. Copies share pixels, geometry and notes; an image made from a
// byte array paints straight into that array's block.
class PImage : public PAbstractPaintDevice, public PSharedDataPtr<PImagePrivate>
{
public:
    enum Depth : unsigned int
    {
        Depth1 = 0x100,
        Depth8 = 0x200,
        Depth16 = 0x400,
        Depth24 = 0x800,
        Depth32 = 0x1000
    };
    enum Format : unsigned int
    {
        Mono1 = 0x101,  // 1 bit per pixel, most significant bit first, rows unpadded; set = white
        Gray8 = 0x204,
        Rgba32 = 0x1002 // bytes B, G, R, A for a PColor value; PNG reads them as R, G, B, A
    };

    PImage();
    PImage(unsigned int width, unsigned int height, const PColor& color, unsigned int format,
           unsigned int maxBytes);
    PImage(unsigned int width, unsigned int height, const PByteArray& bytes, unsigned int format);
    PImage(const PImage& other);
    PImage(PImage&& other) noexcept;
    PImage& operator=(const PImage& other);
    PImage& operator=(PImage&& other) noexcept;
    ~PImage() override;

    static bool checkForOverFlow(unsigned int width, unsigned int height, unsigned int bitsPerPixel,
                                 unsigned int bytes);

    unsigned int width() const override;
    unsigned int height() const override;
    unsigned int bitsPerPixel() const override;
    unsigned int pixelFofmat() const override;
    unsigned int pitch() const override;
    int type() const override;
    unsigned char* pixelData() override;
    const unsigned char* pixelData() const override;
    PByteArray data() const override;

    void setPixel(int x, int y, unsigned int color) override;
    unsigned int getPixel(int x, int y) const override;
    void fill(unsigned int color) override;
    void drawRect(int x, int y, unsigned int width, unsigned int height, unsigned int pen,
                  unsigned int brush) override;
    // drawRect on each in turn, with one look-up of the pixels and the colour.
    void drawRects(const PDeviceRect* rects, std::size_t count, unsigned int pen, unsigned int brush);
    // A row of `count` modules ('0' light, anything else dark), each `module` pixels wide from
    // column x, over rows [top, bottom): the pixels drawRects gives the runs of dark modules.
    // False, with nothing drawn, unless the image is 1-bit and a row of it fits the row pattern.
    bool drawModuleRow(const unsigned char* row, std::size_t count, int64_t x, int64_t module, int64_t top,
                       int64_t bottom, unsigned int brush);
    void draw(int x, int y, unsigned int width, unsigned int height, PAbstractPaintDevice* device,
              unsigned int flags) override;
    PImage& changeColor(const PColor& from, const PColor& to);

    void setNote(const PString& key, const PString& value) { priv().notes.setValue(key, value); }
    PString note(const PString& key) const { return priv().notes.value(key, PString()); }

    // The format text is not consulted: the output is always PNG.
    void save(PByteArray& out, const PString& format) const;
    void save(const PString& path, const PString& format) const;

private:
    PImagePrivate& priv() const;
    void viewBits();
    unsigned char* bytes() const;
    unsigned long byteCount() const;
    void makeNull();
};
