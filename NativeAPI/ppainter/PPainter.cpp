/*
 * Draws with a pen, a brush and a transform onto a device the caller supplies; drawing calls do
 * nothing while none is attached. Rectangles are mapped to upright boxes in whole device pixels,
 * while lines and images go pixel by pixel, directly under the identity and through the mapped
 * pixel call otherwise. Pen, brush and transform sit in one state record that save and restore
 * push and pop as a unit. A device that is exactly a PImage gets batches and module rows through
 * its bulk routines.
 */
#include "PPainter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <typeinfo>

#include "PAbstractPaintItem.h"
#include "PPainterPath.h"
#include "PPainterPrivate.h"

namespace {

// Nearest integer, halves away from zero; false for values no int can hold.
bool roundToInt(double v, int64_t& out)
{
    // NaN and infinities have to go first, because a NaN would pass both range comparisons below.
    if (!std::isfinite(v))
        return false;
    const double r = std::round(v);
    // The range is tested after rounding and before the cast: 2147483647.4 rounds to 2147483647
    // and passes, 2147483647.5 rounds to 2147483648 and is refused.
    if (r < double(INT32_MIN) || r > double(INT32_MAX))
        return false;
    out = static_cast<int64_t>(r);
    return true;
}

// A whole number well inside the int range, for which mapping and rounding add it exactly.
bool wholeOffset(double v, int64_t& out)
{
    // Written as a negated range test so that NaN fails too. The bounds are 2^30 either way, and
    // the floor comparison refuses fractions such as 2.5.
    if (!(v >= -1073741824.0 && v <= 1073741824.0) || v != std::floor(v))
        return false;
    out = static_cast<int64_t>(v);
    return true;
}

struct Span
{
    int64_t left, top, right, bottom; // right and bottom excluded

    bool isEmpty() const { return left >= right || top >= bottom; }
    Span intersected(const Span& o) const
    {
        // Disjoint spans are not clamped: [0, 10) with [20, 30) gives left 20 and right 10, so
        // callers must ask isEmpty before using the result.
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
};

} // namespace

PPainter::PPainter(PAbstractPaintDevice* device) : d(new PPainterPrivate)
{
    d->device = device;
}

PPainter::~PPainter()
{
    // Drops the pointer without deleting the device, which stays with the caller.
    d->device = nullptr;
}

bool PPainter::begin(PAbstractPaintDevice* device)
{
    // A device given to the constructor counts as well, so end must come before begin can switch
    // to another one.
    if (d->device)
        return false;
    d->device = device;
    return true;
}

void PPainter::end()
{
    // Only the device is detached; pen, brush, transform and saved states carry over to the next
    // begin.
    d->device = nullptr;
}

void PPainter::setPen(const PColor& color)
{
    d->state.pen = color;
}

void PPainter::setBrush(const PColor& color)
{
    d->state.brush = color;
}

void PPainter::fill(const PColor& color)
{
    // Goes straight to the device with the given colour, so neither the transform nor the brush
    // plays a part.
    if (d->device)
        d->device->fill(color.value(PColor::Argb));
}

void PPainter::setTransform(const PTransform<double>& t, bool combine)
{
    // Combining multiplies t in from the right, so the order of successive calls matters.
    if (combine)
        d->state.transform *= t;
    else
        d->state.transform = t;
}

PTransform<double> PPainter::transform() const
{
    return d->state.transform;
}

void PPainter::save()
{
    d->savedStates.push_back(d->state);
}

void PPainter::restore()
{
    // A restore without a matching save leaves the current state as it is.
    if (d->savedStates.empty())
        return;
    d->state = d->savedStates.back();
    d->savedStates.pop_back();
}

namespace {

// How the painter's transform moves rectangle corners, worked out once per call or batch.
struct RectMapping
{
    // Borrowed, and the fields below are a snapshot of its transform: build a new mapping after
    // the transform changes.
    const PPainterPrivate* d;
    bool shift;
    bool identity;
    int64_t dx = 0, dy = 0;

    explicit RectMapping(const PPainterPrivate* p) : d(p)
    {
        // The offsets mean something only when shift is true, since dx may already be set when the
        // test of dy fails. An exact identity matrix counts as a shift with both offsets 0, so the
        // identity flag matters only when this test fails.
        const PTransform<double>& m = d->state.transform;
        // A translation by whole pixels (the renderers' placement) moves the corners exactly.
        shift = m.m11() == 1 && m.m12() == 0 && m.m21() == 0 && m.m22() == 1 && m.m13() == 0 && m.m23() == 0 &&
                m.m33() == 1 && wholeOffset(m.m31(), dx) && wholeOffset(m.m32(), dy);
        identity = !shift && d->identity();
    }

    // The device rectangle of (x, y, w, h), or false when it draws nothing.
    bool map(int x, int y, int w, int h, PDeviceRect& out) const
    {
        // Added in 64 bits, as x = 2147483647 with w = 1 would overflow an int.
        const int64_t x2 = int64_t(x) + w;
        const int64_t y2 = int64_t(y) + h;
        int64_t l, t, r, b;
        if (shift) {
            // As through the mapping: a corner no int can hold draws nothing.
            const int64_t ends[4] = {x + dx, x2 + dx, y + dy, y2 + dy};
            for (int64_t e : ends)
                if (e < INT32_MIN || e > INT32_MAX)
                    return false;
            // Taking min and max turns a negative extent into a normal box: x = 10, w = -4, dx = 3
            // gives x2 = 6, l = 9, r = 13 and a width of 4.
            l = std::min<int64_t>(x, x2) + dx;
            r = std::max<int64_t>(x, x2) + dx;
            t = std::min<int64_t>(y, y2) + dy;
            b = std::max<int64_t>(y, y2) + dy;
        } else if (identity) {
            // A negative extent spans back from (x, y), as it does under a transform.
            l = std::min<int64_t>(x, x2);
            r = std::max<int64_t>(x, x2);
            t = std::min<int64_t>(y, y2);
            b = std::max<int64_t>(y, y2);
        } else {
            // Two opposite corners are mapped and the upright box between them is used. Rounding
            // edges instead of sizes keeps neighbours joined: at scale 1.5, x = 0, w = 3 covers 0
            // to 5 and x = 3, w = 3 covers 5 to 9, with no gap.
            const PPoint2d<double> p1 = d->map(double(x), double(y));
            const PPoint2d<double> p2 = d->map(double(x2), double(y2));
            int64_t ax, ay, bx, by;
            if (!roundToInt(p1.x, ax) || !roundToInt(p1.y, ay) || !roundToInt(p2.x, bx) || !roundToInt(p2.y, by))
                return false;
            l = std::min(ax, bx);
            r = std::max(ax, bx);
            t = std::min(ay, by);
            b = std::max(ay, by);
        }
        // Only the near corner must fit an int; the extent is stored unsigned. A zero extent still
        // returns true and is left to the device.
        if (l < INT32_MIN || t < INT32_MIN || l > INT32_MAX || t > INT32_MAX)
            return false;
        out = {static_cast<int>(l), static_cast<int>(t), static_cast<unsigned int>(r - l),
               static_cast<unsigned int>(b - t)};
        return true;
    }
};

} // namespace

void PPainter::drawRect(int x, int y, int w, int h)
{
    PAbstractPaintDevice* device = d->device;
    if (!device)
        return;
    const unsigned int pen = d->state.pen.value(PColor::Argb);
    const unsigned int brush = d->state.brush.value(PColor::Argb);
    PDeviceRect r;
    if (RectMapping(d.get()).map(x, y, w, h, r))
        device->drawRect(r.x, r.y, r.width, r.height, pen, brush);
}

void PPainter::drawRects(const Box* boxes, std::size_t count)
{
    PAbstractPaintDevice* device = d->device;
    if (!device || count == 0)
        return;
    const unsigned int pen = d->state.pen.value(PColor::Argb);
    const unsigned int brush = d->state.brush.value(PColor::Argb);
    const RectMapping mapping(d.get());
    // A plain image paints a chunk at once; any other device gets drawRect calls.
    PImage* image = typeid(*device) == typeid(PImage) ? static_cast<PImage*>(device) : nullptr;
    // Mapped in chunks on the stack; the device paints each chunk in order.
    PDeviceRect mapped[128];
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A box that maps to nothing leaves n alone, so the next one reuses its slot.
        if (mapping.map(boxes[i].x, boxes[i].y, boxes[i].w, boxes[i].h, mapped[n]))
            ++n;
        // Tested even when the last box was skipped, so a partly filled chunk is still painted.
        // With 300 drawable boxes the chunks hold 128, 128 and 44.
        if (n == sizeof mapped / sizeof mapped[0] || (i + 1 == count && n > 0)) {
            if (image)
                image->drawRects(mapped, n, pen, brush);
            else
                for (std::size_t k = 0; k < n; ++k)
                    device->drawRect(mapped[k].x, mapped[k].y, mapped[k].width, mapped[k].height, pen, brush);
            n = 0;
        }
    }
}

bool PPainter::drawModuleRow(const unsigned char* row, unsigned int count, unsigned int module, int y,
                             unsigned int height)
{
    PAbstractPaintDevice* device = d->device;
    // The exact type is required, so a subclass of PImage is refused here. Each false return
    // leaves the device untouched, and the caller can draw the row another way.
    if (!device || typeid(*device) != typeid(PImage))
        return false;
    const RectMapping mapping(d.get());
    // Under a whole-pixel translation every run's corners are in range when the row's are, and
    // the runs' boxes (ints, as drawRects takes them) are too.
    const int64_t right = int64_t(count) * module;
    if (!mapping.shift || module == 0 || right > INT32_MAX || height > unsigned(INT32_MAX) ||
        int64_t(y) + height > INT32_MAX)
        return false;
    // The far ends are tested as well, although they are excluded from the drawing, because
    // drawRects drops a box whose far corner no int can hold.
    const int64_t ends[4] = {mapping.dx, right + mapping.dx, y + mapping.dy, int64_t(y) + height + mapping.dy};
    for (int64_t e : ends)
        if (e < INT32_MIN || e > INT32_MAX)
            return false;
    const unsigned int brush = d->state.brush.value(PColor::Argb);
    // The image may still refuse, for instance when it is not 1-bit, and its answer is passed on.
    // With 21 modules of 4 pixels and dx = 10 the row covers columns 10 to 93.
    return static_cast<PImage*>(device)->drawModuleRow(row, count, mapping.dx, module, y + mapping.dy,
                                                       int64_t(y) + height + mapping.dy, brush);
}

void PPainter::drawRect(const PRect<int, int>& rect)
{
    drawRect(rect.pos.x, rect.pos.y, rect.size.width, rect.size.height);
}

void PPainter::drawLine(int x1, int y1, int x2, int y2, int /*width*/)
{
    if (!d->device)
        return;
    int xl = x1, yl = y1, xr = x2, yr = y2;
    // Ordering the ends by x makes the result independent of the call's direction; the end left
    // out is the right-hand one, not the second one given.
    if (x2 < x1) {
        xl = x2;
        yl = y2;
        xr = x1;
        yr = y1;
    }
    // Equal x values leave no column to step through, and the slope below would divide by zero.
    if (xl == xr)
        return;
    // Converting to double before subtracting avoids int overflow. From (0, 0) to (4, 2), k is 0.5
    // and c is 0, so columns 0 to 3 have heights 0, 0.5, 1 and 1.5 before truncation.
    const double k = (double(yr) - yl) / (double(xr) - xl);
    const double c = yl - xl * k;
    const unsigned int pen = d->state.pen.value(PColor::Argb);
    const bool identity = d->identity();
    // One pixel per column; the right end point is not drawn.
    for (int64_t x = xl; x < xr; ++x) {
        const int y = PPainterPrivate::truncate(double(x) * k + c);
        if (identity)
            d->device->setPixel(static_cast<int>(x), y, pen);
        else
            d->setMappedPixel(double(x), double(y), pen);
    }
}

void PPainter::drawImage(int x, int y, int w, int h, const PImage& image, int flags)
{
    PAbstractPaintDevice* device = d->device;
    if (!device)
        return;
    const int64_t iw = image.width(), ih = image.height();
    if (d->identity()) {
        Span area{0, 0, int64_t(device->width()), int64_t(device->height())};
        // Clipping first keeps the loops to pixels that exist on both sides. A 100-pixel-wide
        // image at x = -20 on a 50-pixel-wide device covers columns 0 to 49 and reads image
        // columns 20 to 69.
        area = area.intersected({x, y, x + iw, y + ih});
        // The image is not scaled to w by h; here the two only crop it, and a zero or negative
        // size leaves nothing to draw.
        if (flags & ClipToTarget)
            area = area.intersected({x, y, int64_t(x) + w, int64_t(y) + h});
        if (area.isEmpty())
            return;
        for (int64_t py = area.top; py < area.bottom; ++py)
            for (int64_t px = area.left; px < area.right; ++px)
                device->setPixel(static_cast<int>(px), static_cast<int>(py),
                                 image.getPixel(static_cast<int>(px - x), static_cast<int>(py - y)));
        return;
    }
    // Forward mapping: scaling up leaves gaps, and the last pixel landing on a spot wins.
    for (int64_t i = 0; i < ih; ++i)
        for (int64_t j = 0; j < iw; ++j)
            d->setMappedPixel(double(x + j), double(y + i),
                              image.getPixel(static_cast<int>(j), static_cast<int>(i)));
}

void PPainter::drawImage(const PRect<int, int>& target, const PImage& image, const PRect<int, int>& source,
                         int /*flags*/)
{
    PAbstractPaintDevice* device = d->device;
    if (!device)
        return;
    Span s{0, 0, int64_t(image.width()), int64_t(image.height())};
    // A source with a zero or negative width or height selects the whole image.
    if (source.size.width > 0 && source.size.height > 0)
        s = {source.pos.x, source.pos.y, int64_t(source.pos.x) + source.size.width,
             int64_t(source.pos.y) + source.size.height};
    // Only the target's position is used: the source's size decides how much is copied, one source
    // pixel per step.
    const int64_t tx = target.pos.x, ty = target.pos.y;
    if (d->identity()) {
        // Only pixels that land on the device can change it; the rest would be dropped.
        Span onDevice{tx, ty, tx + (s.right - s.left), ty + (s.bottom - s.top)};
        onDevice = onDevice.intersected({0, 0, int64_t(device->width()), int64_t(device->height())});
        if (onDevice.isEmpty())
            return;
        for (int64_t py = onDevice.top; py < onDevice.bottom; ++py)
            for (int64_t px = onDevice.left; px < onDevice.right; ++px) {
                // With tx = 10 and s.left = 5, device column 12 reads source column 7. The source
                // rectangle is not clipped to the image, so these can lie outside it, and a
                // coordinate no int can hold yields 0 instead of a wrapped one.
                const int64_t sx = s.left + (px - tx), sy = s.top + (py - ty);
                const unsigned int value = (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX)
                                               ? 0u
                                               : image.getPixel(static_cast<int>(sx), static_cast<int>(sy));
                device->setPixel(static_cast<int>(px), static_cast<int>(py), value);
            }
        return;
    }
    // Where a pixel lands is known only after mapping, so the whole source rectangle is walked,
    // however little of it reaches the device.
    for (int64_t i = 0; i < s.bottom - s.top; ++i)
        for (int64_t j = 0; j < s.right - s.left; ++j) {
            const int64_t sx = s.left + j, sy = s.top + i;
            const unsigned int value = (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX)
                                           ? 0u
                                           : image.getPixel(static_cast<int>(sx), static_cast<int>(sy));
            d->setMappedPixel(double(tx + j), double(ty + i), value);
        }
}

void PPainter::drawPaintItem(PAbstractPaintItem* item)
{
    if (!item || !d->device)
        return;
    // Must precede the setters, so that the matching restore brings back the caller's pen, brush
    // and transform.
    save();
    setPen(item->pen());
    setBrush(item->brush());
    // The item's transform replaces the painter's; it is not combined with it.
    d->state.transform = item->transform();
    // The item draws through this same painter and may change its state freely, but its own saves
    // and restores must balance: the restore below pops whichever state is on top.
    item->paint(this);
    restore();
}

void PPainter::drawPainterPath(const PPainterPath& path)
{
    if (!d->device)
        return;
    const int count = path.elementsCount();
    for (int i = 0; i < count; ++i) {
        const PPainterPathElement element = path.elementAt(i);
        const std::vector<PPoint2d<double>>& points = element.pointsRef();
        // Only rectangle elements with both corners present are drawn; the others are passed over
        // without ending the walk.
        if (element.pathType() != PPainterPathElement::Rect || points.size() < 2)
            continue;
        const PPoint2d<double>& p0 = points[0];
        const PPoint2d<double>& p1 = points[1];
        // The second point is a corner, not a size, so the extent is its truncated coordinate less
        // the untruncated first one: 1.5 and 4.5 give 4 - 1.5 = 2.5, which is truncated again.
        // Going through drawRect applies the current transform, pen and brush.
        drawRect(PPainterPrivate::truncate(p0.x), PPainterPrivate::truncate(p0.y),
                 PPainterPrivate::truncate(PPainterPrivate::truncate(p1.x) - p0.x),
                 PPainterPrivate::truncate(PPainterPrivate::truncate(p1.y) - p0.y));
    }
}
