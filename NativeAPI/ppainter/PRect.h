/*
 * Joins a PPoint2d and a PSize into a rectangle, with separate number types for position and size.
 * Nothing normalises or checks the values, so a negative size is kept as given.
 */
#pragma once

#include "PPoint2d.h"
#include "PSize.h"

// Top-left corner plus size; the far edge (pos + size) is excluded.
template <typename T, typename U>
class PRect
{
public:
    PRect() = default;
    PRect(const PPoint2d<T>& p, const PSize<U>& s) : pos(p), size(s) {}
    PRect(T x, T y, U w, U h) : pos(x, y), size(w, h) {}
    virtual ~PRect() = default;

    PRect(const PRect&) = default;
    PRect& operator=(const PRect&) = default;

    bool operator==(const PRect& o) const { return pos == o.pos && size == o.size; }
    bool operator!=(const PRect& o) const { return !(*this == o); }

    PPoint2d<T> pos;
    PSize<U> size;
};
