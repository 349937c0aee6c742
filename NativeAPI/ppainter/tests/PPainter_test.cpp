/*
 * Checks what a painter puts on its device, either by reading small images back pixel by pixel or
 * by looking at the calls a recording device has stored. The usual path is to make a device,
 * attach a painter to it, set brush, pen or transform, draw, and compare with values worked out by
 * hand. The painter is given a pointer to its device, so the device is declared first and outlives
 * it. The last two tests instead draw the same shapes in two ways and require equal results, which
 * ties the batch calls to plain drawRect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PImage.h"
#include "PPainter.h"
#include "RecordingDevice.h"

namespace {

const unsigned int kMaxBytes = 16777215;
using Pixels = std::set<std::pair<int, int>>;

// The default colour 0 matters: on an Rgba32 image an untouched pixel then reads 0, which is what
// setPixels() takes as not painted. Tests that must notice a written 0 pass another start colour.
PImage blank(unsigned int w, unsigned int h, unsigned int format, unsigned int color = 0)
{
    return PImage(w, h, PColor(color, PColor::Argb), format, kMaxBytes);
}

// The pixels of an Rgba32 image that are not 0.
Pixels setPixels(const PImage& image)
{
    // Opaque black counts as painted because its alpha makes the value 0xFF000000. Painting with
    // colour 0 would not show up here, so callers draw with a nonzero colour on an image that
    // starts at 0.
    Pixels result;
    for (int y = 0; y < int(image.height()); ++y)
        for (int x = 0; x < int(image.width()); ++x)
            if (image.getPixel(x, y) != 0)
                result.insert({x, y});
    return result;
}

// The right and bottom edges are exclusive: box(2, 3, 4, 5) holds columns 2 to 5 and rows 3 to 7.
// A width or height of 0 or less gives an empty set.
Pixels box(int left, int top, int width, int height)
{
    Pixels result;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            result.insert({x, y});
    return result;
}

using paintertest::RecordingDevice;

// The translation sits in the third row, so a point maps as x' = cos·x + sin·y + dx and y' =
// −sin·x + cos·y + dy, that is (x, y) to (y + dx, dy − x). The cosine computed here is about 6e-17
// rather than exactly 0, so mapped coordinates can be a hair off whole numbers.
PTransform<double> rotation90Then(double dx, double dy)
{
    const double a = 90.0 / 180 * 3.141592653589793;
    return PTransform<double>(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, dx, dy, 1);
}

TEST(PPainter, NewPainterDrawsOpaqueBlack)
{
    // Worked example: on a Mono1 image drawRect clears the bits inside the rectangle.
    PImage mono = blank(8, 2, PImage::Mono1, 0xFFFFFFFFu);
    PPainter painter(&mono);
    painter.drawRect(2, 1, 3, 1);
    const PByteArray data = mono.data();
    // Eight 1-bit pixels fill one byte, so byte 0 is row 0, which the rectangle in row 1 must
    // leave white.
    EXPECT_EQ(data.constData()[0], 0xFF);
    // The leftmost pixel is the highest bit: 0xC7 is 11000111, with pixels 2, 3 and 4 cleared.
    EXPECT_EQ(data.constData()[1], 0xC7); // hand computation: bits 10, 11, 12 cleared

    // A 1-bit image cannot tell pen from brush or show alpha, so the exact default colours are
    // read from the recording device.
    RecordingDevice device;
    PPainter recorder(&device);
    recorder.drawRect(1, 2, 3, 4);
    // ASSERT rather than EXPECT, because the lines below index the vector and must not run when
    // nothing was recorded.
    ASSERT_EQ(device.rects.size(), 1u);
    EXPECT_EQ(device.rects[0].pen, 0xFF000000u);
    EXPECT_EQ(device.rects[0].brush, 0xFF000000u);
}

TEST(PPainter, DrawRectIdentityAndRotation)
{
    // Worked example: identity drawRect(2, 3, 4, 5) fills columns 2 to 5 and rows 3 to 7.
    PImage image = blank(10, 10, PImage::Rgba32);
    PPainter painter(&image);
    painter.setBrush(PColor(0xFF123456u, PColor::Argb));
    painter.drawRect(2, 3, 4, 5);
    EXPECT_EQ(setPixels(image), box(2, 3, 4, 5));
    // (2, 3) is the corner of the rectangle and still has the brush colour, so the default black
    // pen draws no outline over it.
    EXPECT_EQ(image.getPixel(2, 3), 0xFF123456u);

    // Worked example: rotation by 90 degrees then translation (5, 30) maps (0, 0, 10, 20)
    // to left 5, top 20, width 20, height 10.
    RecordingDevice device;
    PPainter rotated(&device);
    // Corner (0, 0) goes to (5, 30) and corner (10, 20) to (25, 20). The top edge therefore comes
    // from the second corner, and the result must be put in order before a width and height are
    // taken.
    rotated.setTransform(rotation90Then(5, 30), false);
    rotated.drawRect(0, 0, 10, 20);
    ASSERT_EQ(device.rects.size(), 1u);
    EXPECT_EQ(device.rects[0].x, 5);
    EXPECT_EQ(device.rects[0].y, 20);
    EXPECT_EQ(device.rects[0].w, 20u);
    EXPECT_EQ(device.rects[0].h, 10u);
}

// Each corner is rounded by itself and the width is the difference, so the width can change with
// the shift: −0.5 and 3.5 become −1 and 4, giving 5 for a rectangle 4 wide. Rounding by floor(v +
// 0.5) would turn −0.5 into 0 and fail the second case.
TEST(PPainter, DrawRectRoundsHalvesAwayFromZero)
{
    struct Case {
        double dx;
        int x;
        unsigned int w;
        const char* source;
    } cases[] = {
        {0.5, 1, 4u, "hand computation: corners 0.5 and 4.5 round to 1 and 5"},
        {-0.5, -1, 5u, "hand computation: corners -0.5 and 3.5 round to -1 and 4"},
        {0.49, 0, 4u, "hand computation: corners 0.49 and 4.49 round to 0 and 4"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        // The device keeps adding to its list, so each case needs a new one for the count of 1 and
        // index 0 to hold.
        RecordingDevice device;
        PPainter painter(&device);
        painter.setTransform(PTransform<double>::translationTransform(k.dx, 0), false);
        painter.drawRect(0, 0, 4, 4);
        ASSERT_EQ(device.rects.size(), 1u);
        EXPECT_EQ(device.rects[0].x, k.x);
        EXPECT_EQ(device.rects[0].w, k.w);
    }
}

TEST(PPainter, DrawRectNegativeExtentStaysOnDevice)
{
    // A negative width spans back from x, as the transformed path does.
    PImage image = blank(10, 2, PImage::Rgba32);
    PPainter painter(&image);
    // Spanning back from 6 by 3 covers columns 3, 4 and 5; column 6 itself stays unpainted.
    painter.drawRect(6, 0, -3, 1);
    EXPECT_EQ(setPixels(image), box(3, 0, 3, 1));
}

// The expected sets have one pixel per column, from the smaller x up to but not including the
// larger one, with the fraction of y dropped. For (0, 0)-(4, 2) the heights 0, 0.5, 1 and 1.5 give
// rows 0, 0, 1 and 1. A vertical line spans no column and so has no pixels, and a steep one skips
// rows.
TEST(PPainter, DrawLine)
{
    struct Case {
        int x1, y1, x2, y2;
        Pixels expected;
        const char* source;
    } cases[] = {
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}, "worked example"},
        {4, 2, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}, "worked example: reversed end points"},
        {3, 0, 3, 10, {}, "worked example: vertical line draws nothing"},
        {0, 4, 4, 0, {{0, 4}, {1, 3}, {2, 2}, {3, 1}}, "worked example: falling line"},
        {0, 0, 2, 6, {{0, 0}, {1, 3}}, "hand computation: steep line leaves gaps"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        PImage image = blank(10, 10, PImage::Rgba32);
        PPainter painter(&image);
        // The last argument is 5 here and 1 in the translated case below, yet both expect single
        // pixels, so it does not widen the line.
        painter.drawLine(k.x1, k.y1, k.x2, k.y2, 5);
        EXPECT_EQ(setPixels(image), k.expected);
    }

    // Under a translation each pixel is mapped: hand computation, (0, 0)-(4, 2) moved by (1, 5).
    PImage image = blank(10, 10, PImage::Rgba32);
    PPainter painter(&image);
    painter.setTransform(PTransform<double>::translationTransform(1, 5), false);
    painter.drawLine(0, 0, 4, 2, 1);
    EXPECT_EQ(setPixels(image), (Pixels{{1, 5}, {2, 5}, {3, 6}, {4, 6}}));
}

TEST(PPainter, DrawImageNegativeOffset)
{
    // Worked example: a 4 × 1 image at (−2, 0) onto 10 × 1: pixels 0 and 1 get image pixels 2 and 3.
    PImage source = blank(4, 1, PImage::Rgba32);
    // The low digit of the colour is the source column, so a device pixel shows which image pixel
    // it came from.
    for (int i = 0; i < 4; ++i)
        source.setPixel(i, 0, 0xFF000010u + i);
    // The start colour is neither 0 nor a source colour, so columns 2 to 9 reveal a stray write of
    // any other value.
    PImage device = blank(10, 1, PImage::Rgba32, 0x11111111u);
    PPainter painter(&device);
    painter.drawImage(-2, 0, 4, 1, source, 0);
    EXPECT_EQ(device.getPixel(0, 0), 0xFF000012u);
    EXPECT_EQ(device.getPixel(1, 0), 0xFF000013u);
    for (int x = 2; x < 10; ++x)
        EXPECT_EQ(device.getPixel(x, 0), 0x11111111u) << x;
}

TEST(PPainter, DrawImageClipToTarget)
{
    // Worked example: 4 × 4 image with (1, 1, 2, 2) and ClipToTarget changes only (1, 1) to (2, 2).
    PImage source = blank(4, 4, PImage::Rgba32);
    // Each pixel holds its row-by-row index plus 1: (0, 0) is 1 and (1, 1) is 1 · 4 + 1 + 1 = 6.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            source.setPixel(x, y, 0xFF000000u + unsigned(y * 4 + x + 1));
    PImage device = blank(6, 6, PImage::Rgba32);
    PPainter painter(&device);
    painter.drawImage(1, 1, 2, 2, source, PPainter::ClipToTarget);
    EXPECT_EQ(setPixels(device), box(1, 1, 2, 2));
    EXPECT_EQ(device.getPixel(1, 1), 0xFF000001u); // image (0, 0)
    // Value 6 shows that the image is cut to the target and not scaled into it: device pixel (2,
    // 2) is one step from the origin (1, 1) and gets image pixel (1, 1).
    EXPECT_EQ(device.getPixel(2, 2), 0xFF000006u); // image (1, 1)

    // Without the flag w and h do not clip: hand computation, the whole 4 × 4 lands at (1, 1).
    PImage whole = blank(6, 6, PImage::Rgba32);
    PPainter second(&whole);
    second.drawImage(1, 1, 2, 2, source, 0);
    EXPECT_EQ(setPixels(whole), box(1, 1, 4, 4));
}

TEST(PPainter, DrawImageCopiesTransparentPixels)
{
    // Worked example: no blending, transparent logo pixels overwrite the device.
    PImage logo = blank(2, 1, PImage::Rgba32, 0x00FFFFFFu);
    PImage device = blank(2, 1, PImage::Rgba32, 0xFF000000u);
    PPainter painter(&device);
    painter.drawImage(0, 0, 2, 1, logo, 0);
    EXPECT_EQ(device.getPixel(0, 0), 0x00FFFFFFu);

    // On a 1-bit device only nonzero alpha with a nonzero colour part is white.
    PImage source = blank(3, 1, PImage::Rgba32);
    source.setPixel(0, 0, 0x00FFFFFFu);
    source.setPixel(1, 0, 0xFF000000u);
    // Half-transparent with the smallest blue value: neither brightness nor the amount of alpha is
    // weighed, only whether each is nonzero.
    source.setPixel(2, 0, 0x80000001u);
    PImage mono = blank(8, 1, PImage::Mono1, 0xFFFFFFFFu);
    PPainter monoPainter(&mono);
    monoPainter.drawImage(0, 0, 3, 1, source, 0);
    // 0x3F is 00111111. Pixels 3 to 7 lie beyond the three-pixel image and keep the white they
    // started with.
    EXPECT_EQ(mono.data().constData()[0], 0x3F); // hand computation: bits 0, 1 black, bit 2 white
}

TEST(PPainter, DrawImageTransformed)
{
    // Hand computation: under rotation by 90 degrees then (0, 3), image pixel (j, i) at (x + j, y + i)
    // lands at (y + i, 3 − x − j).
    PImage source = blank(2, 1, PImage::Rgba32);
    source.setPixel(0, 0, 0xFF0000AAu);
    source.setPixel(1, 0, 0xFF0000BBu);
    RecordingDevice recorder;
    PPainter painter(&recorder);
    painter.setTransform(PTransform<double>::translationTransform(1, 1), false);
    painter.drawImage(0, 0, 2, 1, source, 0);
    EXPECT_EQ(recorder.pixels, (Pixels{{1, 1}, {2, 1}}));

    PImage device = blank(4, 4, PImage::Rgba32);
    PPainter rotated(&device);
    rotated.setTransform(rotation90Then(0, 3), false);
    rotated.drawImage(0, 0, 2, 1, source, 0);
    // Pixel positions are mapped as points, not as cells: (0, 0) lands on row 3 and (1, 0) on row
    // 2. A step right in the image becomes a step up on the device, so the second source pixel
    // ends above the first.
    EXPECT_EQ(setPixels(device), (Pixels{{0, 3}, {0, 2}}));
    EXPECT_EQ(device.getPixel(0, 2), 0xFF0000BBu);
}

TEST(PPainter, DrawImageSourceRect)
{
    PImage source = blank(3, 2, PImage::Rgba32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            source.setPixel(x, y, 0xFF000000u + unsigned(y * 3 + x + 1));

    // Worked example: a source of width 0 copies the whole image.
    PImage whole = blank(5, 5, PImage::Rgba32);
    PPainter p1(&whole);
    // The target rectangle gives only the position here; its size of 0 by 0 does not stop the 3 ×
    // 2 image from being copied. The source height of 5 has no effect either, since the width of 0
    // already selects the whole image.
    p1.drawImage(PRect<int, int>(1, 2, 0, 0), source, PRect<int, int>(0, 0, 0, 5), 0);
    EXPECT_EQ(setPixels(whole), box(1, 2, 3, 2));
    EXPECT_EQ(whole.getPixel(3, 3), 0xFF000006u);

    // Worked example: a source reaching beyond the image writes 0 for the missing pixels.
    PImage beyond = blank(5, 5, PImage::Rgba32, 0x99999999u);
    PPainter p2(&beyond);
    // The target is 1 × 1 but four pixels are written, so without ClipToTarget the source size
    // decides the extent. The start colour 0x99999999 separates a pixel written as 0 from one left
    // alone, such as (2, 0).
    p2.drawImage(PRect<int, int>(0, 0, 1, 1), source, PRect<int, int>(2, 1, 2, 2), 0);
    EXPECT_EQ(beyond.getPixel(0, 0), 0xFF000006u); // image (2, 1)
    EXPECT_EQ(beyond.getPixel(1, 0), 0u);          // image (3, 1) does not exist
    EXPECT_EQ(beyond.getPixel(0, 1), 0u);
    EXPECT_EQ(beyond.getPixel(1, 1), 0u);
    EXPECT_EQ(beyond.getPixel(2, 0), 0x99999999u);
}

TEST(PPainter, SetTransformCombine)
{
    // Worked example: combine true twice gives m31 = 2, combine false twice m31 = 1.
    PPainter painter(nullptr);
    // The painter has no device, so transforms can be set and read while it is inactive. After the
    // combined value 2, the first call with false must replace it, not add to it.
    const PTransform<double> t = PTransform<double>::translationTransform(1, 0);
    painter.setTransform(t, true);
    painter.setTransform(t, true);
    EXPECT_DOUBLE_EQ(painter.transform().m31(), 2);
    painter.setTransform(t, false);
    painter.setTransform(t, false);
    EXPECT_DOUBLE_EQ(painter.transform().m31(), 1);

    // The copy handed out is not the painter's own.
    PTransform<double> copy = painter.transform();
    copy.setValue(3, 1, 50);
    EXPECT_DOUBLE_EQ(painter.transform().m31(), 1);
}

TEST(PPainter, SaveRestore)
{
    RecordingDevice device;
    PPainter painter(&device);
    painter.setBrush(PColor(0xFF0000FFu, PColor::Argb));
    painter.save();
    painter.setPen(PColor(0xFF00FF00u, PColor::Argb));
    painter.setBrush(PColor(0xFFFF0000u, PColor::Argb));
    painter.setTransform(PTransform<double>::translationTransform(7, 0), false);
    painter.save();
    // Combined with the shift by 7 this would draw at 16; the inner restore has to bring back
    // exactly 7.
    painter.setTransform(PTransform<double>::translationTransform(9, 0), true);
    painter.restore();
    painter.drawRect(0, 0, 1, 1);
    painter.restore();
    painter.drawRect(0, 0, 1, 1);
    painter.restore(); // worked example: restore without save changes nothing
    painter.drawRect(0, 0, 1, 1);

    ASSERT_EQ(device.rects.size(), 3u);
    EXPECT_EQ(device.rects[0].x, 7); // inner restore brings back the translation by 7
    EXPECT_EQ(device.rects[0].pen, 0xFF00FF00u);
    EXPECT_EQ(device.rects[0].brush, 0xFFFF0000u);
    // Worked example: after save, setPen, restore the pen is the saved one again.
    EXPECT_EQ(device.rects[1].x, 0);
    // No pen was set before the outer save, so the saved one is the default opaque black.
    EXPECT_EQ(device.rects[1].pen, 0xFF000000u);
    EXPECT_EQ(device.rects[1].brush, 0xFF0000FFu);
    EXPECT_EQ(device.rects[2].x, 0);
    EXPECT_EQ(device.rects[2].brush, 0xFF0000FFu);
}

TEST(PPainter, SharedBrushFollowsTheColour)
{
    // The painter shares the colour's record, so later changes to the colour are used.
    RecordingDevice device;
    PPainter painter(&device);
    PColor brush(0xFF000001u, PColor::Argb);
    painter.setBrush(brush);
    // Changed only after setBrush(), and the rectangle still uses it: the low byte goes from 01 to
    // 42. Code that reuses a colour object after handing it to a painter therefore changes what
    // the painter draws.
    brush.setB(0x42);
    painter.drawRect(0, 0, 1, 1);
    ASSERT_EQ(device.rects.size(), 1u);
    EXPECT_EQ(device.rects[0].brush, 0xFF000042u);
}

TEST(PPainter, BeginEndAndInactive)
{
    PImage first = blank(2, 2, PImage::Gray8);
    PImage second = blank(2, 2, PImage::Gray8);
    PPainter painter(&first);
    // Worked example: begin on an active painter answers false and keeps the first device.
    EXPECT_FALSE(painter.begin(&second));
    painter.fill(PColor(0x05u, PColor::Argb));
    EXPECT_EQ(first.getPixel(1, 1), 5u);
    EXPECT_EQ(second.getPixel(1, 1), 0u);

    painter.end();
    // Worked example: fill on an inactive painter does nothing; so does every drawing operation.
    painter.fill(PColor(0x09u, PColor::Argb));
    painter.drawRect(0, 0, 2, 2);
    painter.drawLine(0, 0, 2, 1, 1);
    // The second image still holds only 0, so copying it would overwrite the 5 checked below.
    painter.drawImage(0, 0, 2, 2, second, 0);
    EXPECT_EQ(first.getPixel(0, 0), 5u);

    // After end, begin answers true; state survives end and begin.
    painter.setBrush(PColor(0x07u, PColor::Argb));
    // The brush was set while no device was attached, and the 7 read below shows that it is used
    // once drawing resumes.
    EXPECT_TRUE(painter.begin(&second));
    painter.drawRect(0, 0, 1, 1);
    EXPECT_EQ(second.getPixel(0, 0), 7u);

    // A painter built with a null device counts as inactive, so begin accepts a device without a
    // call to end first.
    PPainter none(nullptr);
    EXPECT_TRUE(none.begin(&first));
}

TEST(PPainter, NaNTransformDrawsNothingAndDoesNotCrash)
{
    PImage image = blank(4, 4, PImage::Rgba32);
    PPainter painter(&image);
    // NaN stands in the factor for x, and NaN times 0 is still NaN, so even points at x = 0 have
    // no valid column. Converting NaN to int is undefined in C++, so it has to be caught before
    // the conversion.
    painter.setTransform(PTransform<double>(std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1), false);
    painter.drawRect(0, 0, 2, 2);
    painter.drawLine(0, 0, 3, 3, 1);
    // The source is opaque white, so a single copied pixel would make the set non-empty.
    painter.drawImage(0, 0, 2, 2, blank(2, 2, PImage::Rgba32, 0xFFFFFFFFu), 0);
    EXPECT_TRUE(setPixels(image).empty());
}

} // namespace

// Draws the same boxes one at a time and as a batch, and requires the same recorded rectangles in
// the same order. The expected list is whatever drawRect produced, so rounding, odd extents and
// overflow must be treated alike in both ways.
TEST(PPainter, DrawRectsGiveTheDeviceWhatDrawRectGives)
{
    struct Case {
        PTransform<double> transform;
        const char* source;
    } cases[] = {
        {PTransform<double>(), "identity"},
        {PTransform<double>::translationTransform(7, -3), "whole-pixel shift"},
        {PTransform<double>::translationTransform(0.5, 0), "half-pixel shift, rounded"},
        {rotation90Then(5, 30), "quarter turn"},
        {PTransform<double>::translationTransform(2147483000.0, 0), "corners beyond the int range"},
    };
    // Besides plain boxes the list has one with a negative width and one with width 0. Under the
    // shift by 2147483000 only 647 pixels remain below the int limit, so the early boxes fit while
    // those further right, up to x = 1000, do not.
    std::vector<PPainter::Box> boxes = {{0, 0, 10, 20}, {12, 0, 2, 20}, {6, 3, -3, 1}, {1000, 1, 0, 4}};
    // More than one chunk of the batch.
    for (int i = 0; i < 300; ++i)
        boxes.push_back({3 * i, i % 7, 1 + i % 3, 4});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        RecordingDevice one, batch;
        PPainter a(&one), b(&batch);
        for (PPainter* p : {&a, &b}) {
            p->setTransform(k.transform, false);
            p->setBrush(PColor(0xFF123456u, PColor::Argb));
            // Pen and brush differ, so a batch that mixes them up fails the comparison.
            p->setPen(PColor(0xFF654321u, PColor::Argb));
        }
        for (const PPainter::Box& box : boxes)
            a.drawRect(box.x, box.y, box.w, box.h);
        b.drawRects(boxes.data(), boxes.size());
        // Must stop the test on a mismatch, since the loop indexes both lists by the length of
        // one.
        ASSERT_EQ(batch.rects.size(), one.rects.size());
        for (size_t i = 0; i < one.rects.size(); ++i) {
            EXPECT_EQ(batch.rects[i].x, one.rects[i].x);
            EXPECT_EQ(batch.rects[i].y, one.rects[i].y);
            EXPECT_EQ(batch.rects[i].w, one.rects[i].w);
            EXPECT_EQ(batch.rects[i].h, one.rects[i].h);
            EXPECT_EQ(batch.rects[i].pen, one.rects[i].pen);
            EXPECT_EQ(batch.rects[i].brush, one.rects[i].brush);
        }
    }
}

// Compares drawModuleRow() with drawRects() given one box for each run of modules that are not
// '0'. A true answer means the row is dealt with, even where nothing is visible, as above the
// image or with height 0. False means that nothing was drawn and the caller has to use
// drawRects().
TEST(PPainter, ModuleRowPaintsWhatDrawRectsOfItsRunsPaint)
{
    struct Case {
        const char* name;
        unsigned int width, height, format, background, brush;
        double dx, dy;
        unsigned int module, rowHeight;
        int y;
        bool direct; // drawn by drawModuleRow itself, not left to drawRects
    } cases[] = {
        {"inside, short rows", 418, 88, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, 4, 3, 2, 8, 10, true},
        {"tall rows, phased", 203, 60, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, 5, 1, 3, 40, 2, true},
        {"white on black", 77, 30, PImage::Mono1, 0xFF000000u, 0xFFFFFFFFu, 1, 0, 1, 20, 3, true},
        {"clipped left and top", 100, 20, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, -37, -5, 2, 12, 0, true},
        {"clipped right and bottom", 61, 15, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, 20, 9, 2, 12, 0, true},
        {"above the image", 50, 10, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, 0, -30, 2, 12, 0, true},
        {"no height", 50, 10, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 2, 0, 1, true},
        {"half-pixel shift", 50, 10, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, 0.5, 0, 2, 4, 1, false},
        {"8-bit grey", 50, 10, PImage::Gray8, 0xFFFFFFFFu, 0xFF000000u, 1, 1, 2, 4, 1, false},
        {"row wider than the pattern", 17000, 2, PImage::Mono1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 2, 2, 0, false},
    };
    // Runs at both ends, single modules and long runs.
    const std::string row = "1101000111110010101111111111000000001011";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PImage direct = blank(k.width, k.height, k.format, k.background);
        PImage byRects = blank(k.width, k.height, k.format, k.background);
        PPainter a(&direct), b(&byRects);
        for (PPainter* p : {&a, &b}) {
            p->setTransform(PTransform<double>::translationTransform(k.dx, k.dy), false);
            p->setBrush(PColor(k.brush, PColor::Argb));
        }
        // The modules are passed as the characters '0' and '1', not as the numbers 0 and 1.
        EXPECT_EQ(a.drawModuleRow(reinterpret_cast<const unsigned char*>(row.data()),
                                  static_cast<unsigned int>(row.size()), k.module, k.y, k.rowHeight),
                  k.direct);
        std::vector<PPainter::Box> runs;
        // The loop has no step of its own; both branches below move j forward. With module 2 the
        // leading "1101" gives a run at x = 0 of width 4 and one at x = 6 of width 2.
        for (size_t j = 0; j < row.size();) {
            if (row[j] == '0') {
                ++j;
                continue;
            }
            const size_t start = j;
            while (j < row.size() && row[j] != '0')
                ++j;
            runs.push_back({static_cast<int>(start * k.module), k.y, static_cast<int>((j - start) * k.module),
                            static_cast<int>(k.rowHeight)});
        }
        // Where false is expected the second image stays plain background, so the comparison
        // proves that the refused call left its image untouched.
        if (k.direct)
            b.drawRects(runs.data(), runs.size());
        a.end();
        b.end();
        // Differences are counted and checked once per case, as a check per pixel could report up
        // to 34000 failures for the 17000 × 2 image.
        size_t wrong = 0;
        for (unsigned int y = 0; y < k.height; ++y)
            for (unsigned int x = 0; x < k.width; ++x)
                wrong += direct.getPixel(int(x), int(y)) != byRects.getPixel(int(x), int(y));
        EXPECT_EQ(wrong, 0u);
    }
}
