#ifndef PPAINTER_TESTS_RENDERTESTUTIL_H
#define PPAINTER_TESTS_RENDERTESTUTIL_H

// Shared helpers of the renderer tests: hand-made module patterns, settings bags, one render
// call, and PNG bytes of an RGBA buffer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <lodepng.h>

#include "BarcodeRenderer.h"
#include "pconversion.h"

namespace rendertest {

const unsigned int kInk = 0xFF000000u;

// A symbol record of the given type whose module rows are `rows`, one byte a module.
inline PBarcodePrivate moduleRecord(int type, unsigned int width, const std::vector<std::string>& rows)
{
    PBarcodePrivate record;
    record.type = type;
    record.width = width;
    record.height = static_cast<unsigned int>(rows.size());
    std::string bytes;
    for (const auto& row : rows)
        bytes += row;
    record.data = PByteArray(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned long>(bytes.size()));
    return record;
}

inline PPropertyBag bagOf(std::initializer_list<std::pair<const char*, PVariant>> values)
{
    PPropertyBag bag;
    for (const auto& v : values)
        bag.addValue(PString(v.first), v.second);
    return bag;
}

inline PImage renderWith(PAbstractBarcodeRenderer& renderer, const PBarcode& code, const PPropertyBag& bag)
{
    renderer.setBarcode(code);
    renderer.setSettings(bag);
    return renderer.render();
}

inline std::string pngOf(unsigned int w, unsigned int h, const std::vector<unsigned char>& rgba)
{
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&out, &size, rgba.data(), w, h), 0u);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

} // namespace rendertest

#endif
