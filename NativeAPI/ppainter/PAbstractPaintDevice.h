/*
 * Separates painting from pixel storage: a device must supply its dimensions, pitch and pixel
 * access, while the remaining operations have defaults that do nothing or return an empty value.
 */
#pragma once

#include "PByteArray.h"
#include "PSize.h"

// What a painter draws on.
class PAbstractPaintDevice
{
public:
    // Virtual, so that a device can be deleted through a pointer to this base.
    virtual ~PAbstractPaintDevice();

    virtual unsigned int width() const = 0;
    virtual unsigned int height() const = 0;
    virtual unsigned int bitsPerPixel() const = 0;
    virtual void setPixel(int x, int y, unsigned int color) = 0;
    virtual unsigned int getPixel(int x, int y) const = 0;
    virtual void fill(unsigned int color) = 0;
    virtual unsigned char* pixelData() = 0;
    virtual const unsigned char* pixelData() const = 0;
    virtual int type() const;
    virtual unsigned int pixelFofmat() const;
    virtual void drawRect(int x, int y, unsigned int width, unsigned int height, unsigned int pen,
                          unsigned int brush);
    virtual void draw(int x, int y, unsigned int width, unsigned int height, PAbstractPaintDevice* device,
                      unsigned int flags);
    virtual PSize<unsigned int> size() const;
    virtual PByteArray data() const;
    // The default returns null, so test the result before using it.
    virtual PAbstractPaintDevice* fragment(int x, int y, unsigned int width, unsigned int height);
    virtual unsigned int pitch() const = 0;
};
