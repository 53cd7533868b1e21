// What reading a bitmap can end in, for every format skyload reads, and the size check
// they share.
#pragma once

#include "map_geometry.h"

#include <cstdint>

enum class BitmapStatus {
    Ok,
    NoMemory,       // the read buffer cannot be allocated
    CantOpen,       // the bitmap file cannot be opened
    NotP4,          // the first line does not begin with "P4" (also an empty file)
    NoSizeLine,     // the file ends before a line that is not a comment
    BadSizeLine,    // the size line does not begin with two integers
    SizeOutOfRange, // a number of the size line does not fit a signed 32-bit integer
    WrongSize,      // the size differs from the XY file's bitmap geometry
    ShortRaster,    // the file ends before the last row of the raster
    // A BMP:
    BmpHeaderCut,            // the file ends inside its headers, bit fields or palette
    BmpHeaderSize,           // an information header of a size not read here
    BmpPlanes,               // a plane count other than 1
    BmpBitDepth,             // a depth other than 1, 4, 8, 16, 24, 32 (1, 4, 8, 24 for 12 bytes)
    BmpCompression,          // RLE, JPEG, PNG, or bit fields at a depth other than 16 and 32
    BmpMask,                 // a bit field that is empty, not one run of bits, or too wide
    BmpPaletteSize,          // more colours than the depth can index
    BmpOffsetInHeader,       // the pixel offset lies before the end of headers and palette
    BmpOffsetBeyondEnd,      // the file ends before the pixel offset
    BmpShortPixels,          // the file ends before the last row
    BmpColourOutsidePalette, // a pixel's index lies past the palette's end
    // A PNG:
    PngSignature,            // the first byte is that of a PNG's signature, the rest is not
    PngCutShort,             // the file ends before its IEND chunk
    PngNoHeader,             // the first chunk is not an IHDR of 13 bytes
    PngCrc,                  // a chunk's CRC does not match its content
    PngForm,                 // a colour type and bit depth that PNG does not have
    PngMethods,              // a compression, filter or interlace method PNG does not have
    PngDamaged,              // anything else libpng finds wrong, in its words
    PngColourOutsidePalette, // a pixel's index lies past the palette's end
};

// Compares the size a bitmap states with `geometry`; prints the mismatch, the expected
// size first, and returns WrongSize, or returns Ok. `format` names the file in the
// message as the other messages of its reader do: "pbm", "bmp" or "png". Compared as
// 64-bit numbers: a negative number read is simply another size.
BitmapStatus checkBitmapSize(const MapGeometry& geometry, const char* format, int64_t width,
                             int64_t height);
