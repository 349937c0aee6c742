/*
 * Adds point mapping and transform-typed products to PMatrix3x3. Products read left to right in
 * the order of application.
 */
#pragma once

#include "PMatrix3x3.h"
#include "PPoint2d.h"

// Affine transform with points as row vectors: x' = x·m11 + y·m21 + m31,
// y' = x·m12 + y·m22 + m32. A × B applies A first, then B.
template <typename T>
class PTransform : public PMatrix3x3<T>
{
public:
    PTransform() = default;
    PTransform(T m11, T m12, T m13, T m21, T m22, T m23, T m31, T m32, T m33)
        : PMatrix3x3<T>(m11, m12, m13, m21, m22, m23, m31, m32, m33)
    {
    }
    PTransform(const PTransform& other) = default;
    explicit PTransform(const PMatrix3x3<T>& other) : PMatrix3x3<T>(other) {}
    PTransform& operator=(const PTransform& other) = default;
    ~PTransform() override = default;

    // Multiplies a copy, so both operands stay as they were; operator*= changes the left one.
    PTransform operator*(const PTransform& other) const
    {
        PTransform result(*this);
        result.multiply(other);
        return result;
    }

    PTransform& operator*=(const PTransform& other)
    {
        this->multiply(other);
        return *this;
    }

    // The third column is not read, so there is no perspective division. PPainterPrivate::map
    // spells out the same formula and must stay in step.
    PPoint2d<T> map(const PPoint2d<T>& p) const
    {
        return PPoint2d<T>(p.x * this->m11() + p.y * this->m21() + this->m31(),
                           p.x * this->m12() + p.y * this->m22() + this->m32());
    }

    static PTransform translationTransform(T dx, T dy)
    {
        PTransform t;
        // Row and column count from 1, so these set m31 and m32 of an identity matrix.
        t.setValue(3, 1, dx);
        t.setValue(3, 2, dy);
        return t;
    }
};

// Point on the left, as a row vector: (1, 2) moved by (5, 7) and then doubled gives (12, 18).
template <typename T>
PPoint2d<T> operator*(const PPoint2d<T>& p, const PTransform<T>& t)
{
    return t.map(p);
}
