// The Windows bitmap (BMP) that skyload reads beside P4: what Paint and the other editors
// save, told by the "BM" it begins with.
//
// Accepted: the 12-byte BITMAPCOREHEADER and the 40-, 108- and 124-byte BITMAPINFOHEADER,
// BITMAPV4HEADER and BITMAPV5HEADER; 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed
// (BI_RGB), or with bit fields (BI_BITFIELDS) at 16 and 32 bits; palettes of any length
// up to what the depth can index; rows bottom up, or top down for a negative height.
// The rows start at the header's pixel offset; the file's size and the image size in the
// header are not relied on (editors leave them 0 or wrong), only the bytes really there.
//
// A pixel is a star when it is dark: its luminance 0.299 R + 0.587 G + 0.114 B (palette
// colours looked up, channels of other widths scaled to 0-255) is below 128, worked out
// exactly as 299 R + 587 G + 114 B < 128000. So black stays black after an editor saves
// the map in colour, and white or a light colour is empty space.
#pragma once

#include "bitmap_status.h"
#include "map_geometry.h"

#include <cstdint>
#include <cstdio>

// What a colour counts as, as bits.
constexpr uint8_t COLOUR_STAR = 1;    // darker than mid-grey
constexpr uint8_t COLOUR_MIDTONE = 2; // neither pure black nor pure white
constexpr uint8_t COLOUR_MISSING = 4; // a palette index past the palette's end

constexpr uint32_t BMP_PALETTE_LIMIT = 256; // colours of an 8-bit palette

// How the rows of an accepted BMP become rows of stars.
struct BmpLayout {
    uint32_t bitsPerPixel;
    bool bottomUp;     // the bottom row first
    uint64_t rowBytes; // bytes of one row in the file, padded to 4
    uint32_t paletteSize;
    uint8_t colourClass[BMP_PALETTE_LIMIT]; // per palette index, at 8 bits and below
    uint32_t masks[3];                      // red, green, blue, at 16 and 32 bits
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
