// The Windows bitmap (BMP) as both tools use it: the map that skydump writes for a name
// ending in ".bmp" and the first fields that skyload reads to tell a BMP by.
//
// A BMP begins with a 14-byte file header ("BM", the file's size, 4 reserved bytes, the
// offset of the pixels), then an information header that begins with its own size. Its
// rows are padded to a multiple of 4 bytes and, for a positive height, stored bottom
// row first. All numbers are little-endian.
#pragma once

#include "map_geometry.h"

#include <cstdint>

constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t BMP_INFO_HEADER_SIZE = 40; // BITMAPINFOHEADER
constexpr uint32_t BMP_ROW_ALIGNMENT = 4;     // bytes
constexpr uint32_t BMP_BI_RGB = 0;            // no compression
constexpr uint32_t BMP_BI_BITFIELDS = 3;      // channels given by masks
// 72 dots per inch, what Windows Paint stores.
constexpr uint32_t BMP_PIXELS_PER_METRE = 2835;

// Bytes of one row of `width` pixels at `bitsPerPixel`, padded to BMP_ROW_ALIGNMENT.
inline uint64_t bmpRowBytes(uint64_t width, uint32_t bitsPerPixel)
{
    return (width * bitsPerPixel + 31) / 32 * BMP_ROW_ALIGNMENT;
}
