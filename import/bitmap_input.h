// Reading the bitmap that skyload gets: the file is opened, its format told by its
// content (a BMP begins with "BM", a PNG with the byte 0x89 of its signature; anything
// else is read as P4, see formats/pbm.h, formats/bmp.h and formats/png_format.h), its header
// read and checked against the XY file's bitmap geometry; then the raster comes a row at
// a time, each row as the star scan takes it. Every check of the bitmap is made by the
// time its last row has been handed on.
//
// The rows of a P4 file or a BMP are read from the file a batch at a time, as many whole
// rows as fit a piece of RASTER_PIECE bytes (at least one): the batch stays in the
// processor's cache between the read and the scan, and the raster, which can be hundreds
// of megabytes, is never held in memory whole. A PNG's rows come from libpng one at a
// time (an interlaced one's from the map it is gathered into).
#pragma once

#include "formats/bitmap_status.h"
#include "formats/bmp.h"
#include "formats/png_format.h"
#include "map_geometry.h"

#include <cstdint>
#include <cstdio>

constexpr uint32_t RASTER_PIECE = 256 * 1024; // bytes read at a time, rounded to whole rows

// One row of the raster: geometry.stride bytes, the leftmost pixel in the most
// significant bit, a set bit a star; `rowFromBottom` counts from the bottom row, 0.
struct RasterRow {
    const uint8_t* bits;
    uint32_t rowFromBottom;
};

// The bitmap being read. The body owns it until releaseBitmap.
struct BitmapInput {
    std::FILE* stream;    // the open bitmap file, or null
    MapGeometry geometry; // what the bitmap must match
    uint8_t* buffer;      // the batch buffer, bufferSize bytes
    uint64_t bufferSize;
    uint64_t fileRowBytes; // bytes of one row in the file
    bool bottomUp;         // the file holds the bottom row first
    uint32_t rowsRead;     // rows read from the file so far
    uint32_t rowsGiven;    // rows handed on so far
    const uint8_t* batch;  // the rows read but not yet handed on begin here
    bool isBmp;
    BmpLayout bmp; // for a BMP: how its rows become rows of stars
    bool isPng;
    PngReader* png;    // for a PNG: its reading
    uint8_t* stars;    // for a BMP whose rows do not serve as they are: geometry.stride bytes
    uint64_t midtones; // pixels neither black nor white met so far
};

// Takes the read buffer, opens `path` with mode "rb" and reads the bitmap's header with
// readBitmapHeader. Every failure prints its message; whatever was taken stays in
// `input` for releaseBitmap, on every path.
BitmapStatus openBitmap(const char* path, const MapGeometry& geometry, BitmapInput& input);

// The same from a stream already open, which `input` takes over (releaseBitmap closes
// it): takes the read buffer and reads the header, up to the first raster byte.
BitmapStatus openBitmapStream(std::FILE* stream, const MapGeometry& geometry, BitmapInput& input);

// The next row of the raster, in the order the file holds them, into `row`; valid until
// the next call. Call it geometry.height times after a successful open. A file that ends
// before the row is whole, a damaged PNG, or a pixel of no colour, prints its message.
// With the last row, a BMP or PNG with pixels neither black nor white gets a "Warning: "
// line that counts them.
BitmapStatus readRow(BitmapInput& input, RasterRow& row);

// Frees the buffers, then closes the stream; any may be missing.
void releaseBitmap(BitmapInput& input);
