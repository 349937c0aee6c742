#pragma once

#include <memory>

#include "PAbstractPaintDevice.h"
#include "PColor.h"
#include "PImage.h"
#include "PRect.h"
#include "PString.h"
#include "PTransform.h"

class PAbstractPaintItem;
class PFontInfo;
class PPainterPath;
class PTextOptions;
struct PPainterPrivate;

// Draws rectangles, one-pixel lines, image copies and text on a device it does not own.
// Checks nothing and reports nothing: without a device every operation does nothing.
class PPainter
{
public:
    enum DrawImageFlags
    {
        ClipToTarget = 8
    };

    explicit PPainter(PAbstractPaintDevice* device);
    virtual ~PPainter();

    PPainter(const PPainter&) = delete;
    PPainter& operator=(const PPainter&) = delete;

    bool begin(PAbstractPaintDevice* device);
    void end();

    void setPen(const PColor& color);
    void setBrush(const PColor& color);
    void fill(const PColor& color);

    // combine: current := current × t (t applied after); otherwise t replaces it.
    void setTransform(const PTransform<double>& t, bool combine);
    PTransform<double> transform() const;

    void save();
    void restore();

    void drawRect(int x, int y, int w, int h);
    void drawRect(const PRect<int, int>& rect);
    // A corner and a size in painter units, as drawRect takes them.
    struct Box
    {
        int x, y, w, h;
    };
    // drawRect on each in turn, with one look-up of the transform and colours.
    void drawRects(const Box* boxes, std::size_t count);
    // The runs of dark modules of a row ('0' light), each module `module` wide from x = 0,
    // over [y, y + height), as drawRects of the runs paints them; false, with nothing drawn,
    // where only drawRects can (not a whole-pixel translation onto a 1-bit image).
    bool drawModuleRow(const unsigned char* row, unsigned int count, unsigned int module, int y, unsigned int height);
    // width is not used: lines are one pixel wide.
    void drawLine(int x1, int y1, int x2, int y2, int width);
    void drawImage(int x, int y, int w, int h, const PImage& image, int flags);
    void drawImage(const PRect<int, int>& target, const PImage& image, const PRect<int, int>& source, int flags);
    void drawText(int x, int y, int w, int h, const PString& text, const PFontInfo& font, unsigned int size,
                  const PTextOptions& options);
    void drawPaintItem(PAbstractPaintItem* item);
    void drawPainterPath(const PPainterPath& path);

private:
    std::unique_ptr<PPainterPrivate> d;
};
