// The Portable Network Graphics (PNG): the map that skydump writes for a name ending in
// ".png", and the PNG that skyload reads beside P4 and BMP, whatever editor saved it,
// told by the 8-byte signature it begins with.
//
// A PNG is its signature, then chunks: a 4-byte big-endian length, a 4-letter type, the
// data and a CRC-32 of the type and data. IHDR comes first (width, height, bit depth,
// colour type, compression, filter and interlace method), IEND last; the image data is
// one zlib stream split over IDAT chunks, each row a filter byte and the row's samples.
//
// What skydump writes: the signature, IHDR (1 bit per pixel, colour type 3, not
// interlaced), PLTE with white at index 0 and black at index 1, so that a set bit is a
// planet as in the P4 raster and a BMP, IDAT chunks and IEND; nothing else. The rows are
// filtered with filter 0, so each is a zero byte and the P4 row. The zlib stream is
// written here, deflate data and all, with no library: one block of dynamic Huffman
// codes, a literal for each byte that holds a planet and the runs of zero bytes between
// them as matches of distance 1, so that beyond one pass over the raster the cost grows
// with the planets and the size of the PNG. The same raster always gives the same bytes,
// on every system.
//
// What skyload reads, through libpng: colour types 0 (grey), 2 (RGB), 3 (palette), 4
// (grey and alpha) and 6 (RGB and alpha) at every bit depth PNG allows (1, 2, 4, 8 and
// 16), interlaced (Adam7) or not, palettes of any length, tRNS. A pixel is a star by the
// rule of formats/colour.h: composited over white by its alpha (tRNS counts as alpha).
// Gamma, colour profiles, text and every other ancillary chunk but tRNS are skipped
// unread, their CRCs checked. The file is read to its IEND chunk before the last row is
// handed on; bytes after IEND are not read. A non-interlaced PNG is read a row at a
// time; an interlaced one is gathered into a map of 1 bit per pixel first.
#pragma once

#include "formats/bitmap_status.h"
#include "map_geometry.h"

#include <cstdint>
#include <cstdio>

constexpr uint32_t PNG_SIGNATURE_SIZE = 8;
constexpr uint8_t PNG_SIGNATURE[PNG_SIGNATURE_SIZE] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Writing.

// Whether `path` ends in ".png", in any letter case.
bool isPngName(const char* path);

// A PNG file in memory, from malloc.
struct PngBytes {
    uint8_t* data;
    uint64_t size;
};

// The PNG skydump writes for the P4 raster `raster` of `geometry` (geometry.rasterSize
// bytes), into `png`, which the caller frees with freePngBytes. False when memory runs
// out, with `png` empty and `wanted` the bytes that could not be had.
bool encodePng(const MapGeometry& geometry, const uint8_t* raster, PngBytes& png, uint64_t& wanted);

void freePngBytes(PngBytes& png);

// Reading.

// A PNG being read: libpng's state and ours (png_read.cpp).
struct PngReader;

// Reads a PNG from `stream`, whose first byte (0x89) has been read: the rest of its
// signature and its header chunk, checked by the code here, the size against `geometry`
// with the P4 message, before libpng allocates anything; then, through libpng, the
// chunks up to the image data. Prints the message of any failure. `reader` is set on
// every path where something was taken; closePngReader releases it.
BitmapStatus openPngReader(std::FILE* stream, const MapGeometry& geometry, PngReader*& reader);

// The next row of stars, top row first: geometry.stride bytes at `stars`, valid until
// the next call; adds the row's pixels that are neither black nor white to `midtones`.
// Call it geometry.height times after a successful open: with the last row the file is
// read to its end. A damaged file, or a pixel of no colour, prints its message.
BitmapStatus readPngRow(PngReader& reader, const uint8_t*& stars, uint64_t& midtones);

// Releases what the reader took (not the stream); `reader` may be null.
void closePngReader(PngReader* reader);
