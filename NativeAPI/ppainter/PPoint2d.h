/*
 * A plain pair of coordinates, zero by default for number types and compared exactly, without a
 * tolerance for floating-point values.
 */
#pragma once

template <typename T>
class PPoint2d
{
public:
    PPoint2d() : x(T()), y(T()) {}
    PPoint2d(T px, T py) : x(px), y(py) {}
    virtual ~PPoint2d() = default;

    PPoint2d(const PPoint2d&) = default;
    PPoint2d& operator=(const PPoint2d&) = default;

    bool operator==(const PPoint2d& o) const { return x == o.x && y == o.y; }
    bool operator!=(const PPoint2d& o) const { return !(*this == o); }

    T x;
    T y;
};
