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
};

// Compares the size a bitmap states with `geometry`; prints the mismatch, the expected
// size first, and returns WrongSize, or returns Ok. Compared as 64-bit numbers: a
// negative number read is simply another size.
BitmapStatus checkBitmapSize(const MapGeometry& geometry, int64_t width, int64_t height);
