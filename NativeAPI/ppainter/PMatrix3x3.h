#pragma once

#include <memory>

#include "PSharedDataPtr.h"

// Nine values, row-major: m11 m12 m13 / m21 m22 m23 / m31 m32 m33. Starts as the identity.
template <typename T>
struct PMatrix3x3Private
{
    T m[3][3] = {{T(1), T(0), T(0)}, {T(0), T(1), T(0)}, {T(0), T(0), T(1)}};
};

// Matrices behave as values: a copy gets a record of its own.
template <typename T>
class PMatrix3x3 : public PSharedDataPtr<PMatrix3x3Private<T>>
{
    using Base = PSharedDataPtr<PMatrix3x3Private<T>>;

public:
    PMatrix3x3() = default;
    PMatrix3x3(T m11, T m12, T m13, T m21, T m22, T m23, T m31, T m32, T m33)
    {
        T* v = &cells()[0][0];
        const T values[9] = {m11, m12, m13, m21, m22, m23, m31, m32, m33};
        for (int i = 0; i < 9; ++i)
            v[i] = values[i];
    }
    PMatrix3x3(const PMatrix3x3& other)
        : Base(std::make_shared<PMatrix3x3Private<T>>(other.constRecord()))
    {
    }
    PMatrix3x3& operator=(const PMatrix3x3& other)
    {
        if (this != &other)
            copyValues(other);
        return *this;
    }
    ~PMatrix3x3() override = default;

    // this := this × other.
    PMatrix3x3& operator*=(const PMatrix3x3& other)
    {
        multiply(other);
        return *this;
    }

    // Row and column from 1 to 3, as in m11 .. m33.
    T value(int row, int column) const { return constRecord().m[row - 1][column - 1]; }
    void setValue(int row, int column, T v) { cells()[row - 1][column - 1] = v; }

    T m11() const { return value(1, 1); }
    T m12() const { return value(1, 2); }
    T m13() const { return value(1, 3); }
    T m21() const { return value(2, 1); }
    T m22() const { return value(2, 2); }
    T m23() const { return value(2, 3); }
    T m31() const { return value(3, 1); }
    T m32() const { return value(3, 2); }
    T m33() const { return value(3, 3); }

    // Exact comparison: a NaN anywhere is not the identity.
    bool isIdentity() const
    {
        const auto& m = constRecord().m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (!(m[i][j] == (i == j ? T(1) : T(0))))
                    return false;
        return true;
    }

    bool operator==(const PMatrix3x3& other) const
    {
        const auto& a = constRecord().m;
        const auto& b = other.constRecord().m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (!(a[i][j] == b[i][j]))
                    return false;
        return true;
    }
    bool operator!=(const PMatrix3x3& other) const { return !(*this == other); }

protected:
    void copyValues(const PMatrix3x3& other)
    {
        const PMatrix3x3Private<T> values = other.constRecord();
        *cellsRecord() = values;
    }

    // The left operand is read from a copy so the product can land in it; the right
    // operand is copied too, so a matrix may be multiplied by itself.
    void multiply(const PMatrix3x3& other)
    {
        const PMatrix3x3Private<T> a = constRecord();
        const PMatrix3x3Private<T> b = other.constRecord();
        auto& r = cells();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i][j] = (a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j]) + a.m[i][2] * b.m[2][j];
    }

    const PMatrix3x3Private<T>& constRecord() const
    {
        static const PMatrix3x3Private<T> identity;
        const PMatrix3x3Private<T>* p = this->record();
        return p ? *p : identity;
    }

private:
    PMatrix3x3Private<T>* cellsRecord()
    {
        if (!this->record())
            this->detach(); // a moved-from holder gets a fresh record
        return this->record();
    }
    T (&cells())[3][3] { return cellsRecord()->m; }
};
