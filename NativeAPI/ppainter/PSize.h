/*
 * A plain width and height, zero by default for number types and compared exactly; negative values
 * are not refused.
 */
#pragma once

template <typename T>
class PSize
{
public:
    PSize() : width(T()), height(T()) {}
    PSize(T w, T h) : width(w), height(h) {}
    virtual ~PSize() = default;

    PSize(const PSize&) = default;
    PSize& operator=(const PSize&) = default;

    bool operator==(const PSize& o) const { return width == o.width && height == o.height; }
    bool operator!=(const PSize& o) const { return !(*this == o); }

    T width;
    T height;
};
