// The Windows bitmap (BMP): the map that skydump writes for a name ending in ".bmp", and
// the BMP that skyload reads beside P4, whatever editor saved it, told by the "BM" it
// begins with.
//
// A BMP begins with a 14-byte file header ("BM", the file's size, 4 reserved bytes, the
// offset of the pixels), then an information header that begins with its own size. Its
// rows are padded to a multiple of 4 bytes and, for a positive height, stored bottom
// row first. All numbers are little-endian.
//
// What skydump writes is what Windows Paint stores for a black-and-white picture, so that
// Paint opens it and saves it back alike:
//
//   file header   "BM", the file's size, 0, 0, the offset of the rows (62)
//   info header   40 bytes: width, height (positive: bottom row first), 1 plane, 1 bit
//                 per pixel, no compression (BI_RGB), the rows' size, 2835 pixels per
//                 metre both ways, 0 colours used and important (all 2)
//   palette       index 0 white, index 1 black: a set bit is a planet, as in a P4 raster
//   rows          the bottom row first, each the P4 row padded with zeros to 4 bytes
//
// What skyload reads: the 12-byte BITMAPCOREHEADER and the 40-, 108- and 124-byte
// BITMAPINFOHEADER, BITMAPV4HEADER and BITMAPV5HEADER; 1, 4, 8, 16, 24 and 32 bits per
// pixel, uncompressed (BI_RGB), or with bit fields (BI_BITFIELDS) at 16 and 32 bits;
// palettes of any length up to what the depth can index; rows bottom up, or top down for
// a negative height. The rows start at the header's pixel offset; the file's size and
// the image size in the header are not relied on (editors leave them 0 or wrong), only
// the bytes really there.
//
// A pixel is a star when it is dark, by the rule of formats/colour.h: palette colours are
// looked up, channels of other widths scaled to 0-255. A header that gives an alpha mask
// (a 108- or 124-byte one with bit fields) makes the pixels composited over white first,
// so that a pixel an editor erased to (0, 0, 0, 0) is empty space; without one every
// pixel is opaque.
#pragma once

#include "formats/bitmap_status.h"
#include "formats/colour.h"
#include "map_geometry.h"

#include <cstdint>
#include <cstdio>
#include <string>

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

// Writing.

constexpr uint32_t BMP_PALETTE_SIZE = 8; // 2 colours
constexpr uint32_t BMP_PIXEL_OFFSET =
    BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE + BMP_PALETTE_SIZE;

// Whether `path` ends in ".bmp", in any letter case.
bool isBmpName(const char* path);

// The bytes before the rows of the BMP of `geometry`.
std::string bmpHeader(const MapGeometry& geometry);

// Reading.

constexpr uint32_t BMP_PALETTE_LIMIT = 256; // colours of an 8-bit palette

// How the rows of an accepted BMP become rows of stars.
struct BmpLayout {
    uint32_t bitsPerPixel;
    bool bottomUp;     // the bottom row first
    uint64_t rowBytes; // bytes of one row in the file, padded to 4
    uint32_t paletteSize;
    uint8_t colourClass[BMP_PALETTE_LIMIT]; // per palette index, at 8 bits and below
    uint32_t masks[3];                      // red, green, blue, at 16 and 32 bits
    uint32_t alphaMask;                     // at 16 and 32 bits; 0: every pixel opaque
    bool rowsAreStars; // 1 bit with index 0 white and 1 black: the rows serve as they are
};

// Reads a BMP from `stream`, whose "BM" has been read: its headers, its bit fields and
// palette, and the bytes up to its pixels, checking each against what is accepted and
// its size against `geometry`. Prints the message of any failure.
BitmapStatus readBmpHeader(std::FILE* stream, const MapGeometry& geometry, BmpLayout& layout);

// Turns one row of the file into a row of stars, `width` / 8 bytes at `stars`, and adds
// the pixels that are neither black nor white to `midtones`. A palette index past the
// palette's end gets its message, naming the pixel (`rowFromTop` is the row's).
BitmapStatus convertBmpRow(const BmpLayout& layout, const uint8_t* fileRow, uint32_t width,
                           uint32_t rowFromTop, uint8_t* stars, uint64_t& midtones);
