/*
 * Answers a painter's size queries with constants and stores its rectangles, fills and pixel
 * coordinates in public containers without drawing anything. A test hands the device to a painter
 * and then reads those containers.
 */
#ifndef RECORDINGDEVICE_H
#define RECORDINGDEVICE_H

// A 100 x 100 paint device of the painter tests that keeps what reaches it, to check which
// device operations a painter uses.
#include <set>
#include <utility>
#include <vector>

#include "PPainter.h"

namespace paintertest {

class RecordingDevice : public PAbstractPaintDevice
{
public:
    unsigned int width() const override { return 100; }
    unsigned int height() const override { return 100; }
    unsigned int bitsPerPixel() const override { return 32; }
    void setPixel(int x, int y, unsigned int) override { pixels.insert({x, y}); }
    unsigned int getPixel(int, int) const override { return 0; }
    void fill(unsigned int color) override { fills.push_back(color); }
    // No buffer stands behind the device, so direct memory access has nothing to reach. The pitch
    // still fits the reported size: 100 pixels of 4 bytes give 400.
    unsigned char* pixelData() override { return nullptr; }
    const unsigned char* pixelData() const override { return nullptr; }
    unsigned int pitch() const override { return 400; }
    void drawRect(int x, int y, unsigned int w, unsigned int h, unsigned int pen, unsigned int brush) override
    {
        rects.push_back({x, y, w, h, pen, brush});
    }

    struct Rect {
        int x, y;
        unsigned int w, h, pen, brush;
    };
    std::vector<Rect> rects;
    std::vector<unsigned int> fills;
    // A coordinate written twice counts once, and neither colour nor write order is kept.
    std::set<std::pair<int, int>> pixels;
};

} // namespace paintertest

#endif
