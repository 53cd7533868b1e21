// A 1-bit bitmap in memory and the raw PBM ("P4") file that holds it: the one bitmap
// model of the tests, the fuzz seeds and pbmpixel. The pixels are addressed as the tools
// address them (pixelByte, pixelMask); everything else here is written for the model.
#pragma once

#include "map_geometry.h"

#include <cstdint>
#include <string>
#include <vector>

// The raster as a P4 file stores it: geometry.stride bytes a row, rows from the top, the
// leftmost pixel in the most significant bit, a set bit a black pixel.
struct Bitmap {
    MapGeometry geometry{}; // width and height in pixels; stride (width + 7) / 8 bytes
    std::vector<uint8_t> raster;
};

// A black pixel as a bitmap editor shows it: column from the left, row from the top.
struct Pixel {
    uint32_t column;
    uint32_t row;
    bool operator==(const Pixel&) const = default;
    // Row by row from the top, each row from the left: the order of the raster.
    bool operator<(const Pixel& other) const
    {
        return row != other.row ? row < other.row : column < other.column;
    }
};

// The geometry of a bitmap of `width` x `height` pixels: rows of (width + 7) / 8 bytes.
// The raster must fit in 32 bits (the tools' bitmaps always do).
MapGeometry bitmapGeometry(uint32_t width, uint32_t height);

// A white bitmap.
Bitmap blankBitmap(uint32_t width, uint32_t height);

// A white bitmap with the `black` pixels set.
Bitmap bitmapWith(uint32_t width, uint32_t height, const std::vector<Pixel>& black);

// The pixel at `column` and `row` (from the top), which must lie inside the bitmap.
void setPixel(Bitmap& bitmap, uint32_t column, uint32_t row);
void clearPixel(Bitmap& bitmap, uint32_t column, uint32_t row);
bool pixelAt(const Bitmap& bitmap, uint32_t column, uint32_t row);

// Every black pixel, in raster order (see Pixel).
std::vector<Pixel> blackPixels(const Bitmap& bitmap);

// "P4\n<width> <height>\n": the header skydump writes.
std::string p4Header(uint32_t width, uint32_t height);

// `header` followed by the raster.
std::vector<uint8_t> p4File(const Bitmap& bitmap, const std::string& header);

// The P4 file of `bitmap` as skydump writes it.
std::vector<uint8_t> p4File(const Bitmap& bitmap);

// Reads a P4 file of the form skydump writes: p4Header's text exactly (digits without
// signs, spaces or leading zeros), then the whole raster. Bytes after the raster are
// ignored, as the import ignores them. False when the bytes are not such a file.
bool readP4(const std::vector<uint8_t>& bytes, Bitmap& bitmap);
