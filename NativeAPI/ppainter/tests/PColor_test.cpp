#include <gtest/gtest.h>

#include <cmath>

#include "PColor.h"
#include "PRect.h"
#include "PTransform.h"

namespace {

TEST(PColor, ChannelsAndFormats)
{
    // Worked example: value 1A 2B 3C 4D given as Argb.
    PColor c(0x1A2B3C4Du, PColor::Argb);
    EXPECT_EQ(c.a(), 0x1A);
    EXPECT_EQ(c.r(), 0x2B);
    EXPECT_EQ(c.g(), 0x3C);
    EXPECT_EQ(c.b(), 0x4D);

    struct Case {
        int format;
        unsigned int expected;
        const char* source;
    } cases[] = {
        {PColor::Rgb, 0x002B3C4Du, "worked example: Rgb clears alpha"},
        {PColor::Bgra, 0x4D3C2B1Au, "worked example: Bgra reverses the bytes"},
        {PColor::Argb, 0x1A2B3C4Du, "stored form"},
        {7, 0x1A2B3C4Du, "worked example: unknown code 7 reads like Argb"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        EXPECT_EQ(c.value(k.format), k.expected);
    }
    EXPECT_EQ(static_cast<unsigned int>(c), 0x1A2B3C4Du);
}

TEST(PColor, FormatIsNotAppliedOnTheWayIn)
{
    // Worked example: the same value handed in as Rgb is stored unchanged.
    PColor c(0x1A2B3C4Du, PColor::Rgb);
    EXPECT_EQ(c.value(PColor::Argb), 0x1A2B3C4Du);
    c.setValue(0x11223344u, PColor::Bgra);
    EXPECT_EQ(c.value(PColor::Argb), 0x11223344u);
}

TEST(PColor, StaticConversions)
{
    // Worked example: FF 11 22 33 from Rgb to Bgra gives 33 22 11 FF.
    EXPECT_EQ(PColor::color(0xFF112233u, PColor::Rgb, PColor::Bgra), 0x332211FFu);

    struct Case {
        int format;
        unsigned int expected;
    } grays[] = {
        {PColor::Bgra, 0x404040FFu}, // worked example
        {PColor::Rgb, 0x00404040u},  // worked example
        {PColor::Argb, 0xFF404040u}, // worked example
    };
    for (const Case& k : grays) {
        SCOPED_TRACE(k.format);
        EXPECT_EQ(PColor::fromGray(0x40, k.format), k.expected);
    }
    // Hand computation: (g, g, g) with alpha 255.
    EXPECT_EQ(PColor::fromGray(0x40).value(PColor::Argb), 0xFF404040u);
}

TEST(PColor, GrayScaledAndInverted)
{
    // Worked example: (255 + 255 + 254) / 3 = 254, alpha kept.
    PColor c(255, 255, 254, 7);
    PColor g = c.grayScaled();
    EXPECT_EQ(g.value(PColor::Argb), 0x07FEFEFEu);

    // Worked example: 80 10 20 30 inverted is 80 EF DF CF; the original is unchanged.
    PColor i(0x80102030u, PColor::Argb);
    EXPECT_EQ(i.inverted().value(PColor::Argb), 0x80EFDFCFu);
    EXPECT_EQ(i.value(PColor::Argb), 0x80102030u);
}

TEST(PColor, CopiesShareWrites)
{
    // Worked example: after c2 = c1 and c1.setR(0), c2's red reads 0.
    PColor c1(0xFFAABBCCu, PColor::Argb);
    PColor c2;
    c2 = c1;
    c1.setR(0);
    EXPECT_EQ(c2.r(), 0);
    PColor c3(c1);
    c3.setA(0x12);
    c3.setG(0x34);
    c3.setB(0x56);
    EXPECT_EQ(c1.value(PColor::Argb), 0x12003456u); // hand computation from the three writes
    EXPECT_TRUE(c1 == c2);
}

TEST(PGeometry, DefaultsAreZero)
{
    PRect<int, int> r;
    EXPECT_EQ(r.pos.x, 0);
    EXPECT_EQ(r.pos.y, 0);
    EXPECT_EQ(r.size.width, 0);
    EXPECT_EQ(r.size.height, 0);
    PSize<unsigned int> s;
    EXPECT_EQ(s.width, 0u);
    PPoint2d<double> p;
    EXPECT_EQ(p.x, 0.0);
}

TEST(PTransform, TranslationAndOrder)
{
    const PPoint2d<double> p(1, 2);
    const PTransform<double> t = PTransform<double>::translationTransform(5, 7);
    PTransform<double> s;
    s.setValue(1, 1, 2);
    s.setValue(2, 2, 2);

    struct Case {
        PTransform<double> transform;
        double x, y;
        const char* source;
    } cases[] = {
        {t, 6, 9, "worked example: translation by (5, 7)"},
        {t * s, 12, 18, "worked example: translation first, then scaling by 2"},
        {s * t, 7, 11, "worked example: scaling first, then translation"},
        {PTransform<double>(), 1, 2, "identity"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        const PPoint2d<double> q = p * k.transform;
        EXPECT_DOUBLE_EQ(q.x, k.x);
        EXPECT_DOUBLE_EQ(q.y, k.y);
    }
}

TEST(PTransform, InPlaceProductMatchesProduct)
{
    PTransform<double> a(1, 2, 0, 3, 4, 0, 5, 6, 1);
    PTransform<double> b(0, -1, 0, 1, 0, 0, 7, 8, 1);
    const PTransform<double> bBefore(b);
    const PTransform<double> product = a * b;
    a *= b;
    EXPECT_TRUE(a == product);
    EXPECT_TRUE(b == bBefore); // the right operand is unchanged
    // Hand computation, row 3 of a × b: (5·0 + 6·1 + 1·7, 5·(−1) + 6·0 + 1·8) = (13, 3).
    EXPECT_DOUBLE_EQ(product.m31(), 13);
    EXPECT_DOUBLE_EQ(product.m32(), 3);
    EXPECT_DOUBLE_EQ(product.m11(), 2); // 1·0 + 2·1
    EXPECT_DOUBLE_EQ(product.m12(), -1); // 1·(−1) + 2·0
}

TEST(PTransform, SelfMultiplyAndValueCopies)
{
    PTransform<double> t = PTransform<double>::translationTransform(3, 4);
    t *= t; // the right operand is copied first
    EXPECT_DOUBLE_EQ(t.m31(), 6);
    EXPECT_DOUBLE_EQ(t.m32(), 8);

    PTransform<double> copy(t);
    copy.setValue(3, 1, 100);
    EXPECT_DOUBLE_EQ(t.m31(), 6); // copies do not share values
    PTransform<double> assigned;
    assigned = t;
    assigned.setValue(3, 2, -1);
    EXPECT_DOUBLE_EQ(t.m32(), 8);
}

TEST(PTransform, IdentityIsExact)
{
    EXPECT_TRUE(PTransform<double>().isIdentity());
    EXPECT_FALSE(PTransform<double>::translationTransform(1e-300, 0).isIdentity());
    PTransform<double> n;
    n.setValue(1, 3, std::nan(""));
    EXPECT_FALSE(n.isIdentity());
}

} // namespace
