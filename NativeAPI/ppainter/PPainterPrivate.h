#pragma once

#include <climits>
#include <cmath>
#include <vector>

#include "PAbstractPaintDevice.h"
#include "PColor.h"
#include "PTransform.h"

// Internal to the painter and to the painter's own drawing code (text).
struct PPainterState
{
    PColor pen{0xFF000000u, PColor::Argb};
    PColor brush{0xFF000000u, PColor::Argb};
    PTransform<double> transform;
};

struct PPainterPrivate
{
    PAbstractPaintDevice* device = nullptr;
    PPainterState state;
    std::vector<PPainterState> savedStates;

    bool identity() const { return state.transform.isIdentity(); }

    PPoint2d<double> map(double x, double y) const
    {
        const PTransform<double>& t = state.transform;
        return PPoint2d<double>(x * t.m11() + y * t.m21() + t.m31(), x * t.m12() + y * t.m22() + t.m32());
    }

    // Truncation toward zero that stays defined for NaN and huge values: those land
    // far outside any device, where setPixel drops them.
    static int truncate(double v)
    {
        if (std::isnan(v))
            return INT_MIN;
        if (v >= double(INT_MAX))
            return INT_MAX;
        if (v <= double(INT_MIN))
            return INT_MIN;
        return static_cast<int>(v);
    }

    // Mapped point, each coordinate truncated, to the device.
    void setMappedPixel(double x, double y, unsigned int color) const
    {
        const PPoint2d<double> p = map(x, y);
        device->setPixel(truncate(p.x), truncate(p.y), color);
    }
};
