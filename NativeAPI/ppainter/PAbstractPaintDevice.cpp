/*
 * Neutral defaults for devices without the optional operations: drawing does nothing, and a
 * fragment is null.
 */
#include "PAbstractPaintDevice.h"

PAbstractPaintDevice::~PAbstractPaintDevice() = default;

int PAbstractPaintDevice::type() const
{
    return 0;
}

unsigned int PAbstractPaintDevice::pixelFofmat() const
{
    return 0;
}

void PAbstractPaintDevice::drawRect(int, int, unsigned int, unsigned int, unsigned int, unsigned int)
{
}

void PAbstractPaintDevice::draw(int, int, unsigned int, unsigned int, PAbstractPaintDevice*, unsigned int)
{
}

// Asks the subclass on every call, so the result follows a device whose dimensions change.
PSize<unsigned int> PAbstractPaintDevice::size() const
{
    return PSize<unsigned int>(width(), height());
}

PByteArray PAbstractPaintDevice::data() const
{
    return PByteArray();
}

PAbstractPaintDevice* PAbstractPaintDevice::fragment(int, int, unsigned int, unsigned int)
{
    return nullptr;
}
