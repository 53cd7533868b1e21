// The raw PBM ("P4"): the header skydump writes, "P4\n<width> <height>\n", before the
// raster as it is, and the header skyload reads: exactly the size that skydump writes
// for the XY file, with comment lines allowed.
//
// The header is read as lines of at most LINE_LIMIT bytes, so a longer text line arrives
// in pieces, and each piece counts as a line of its own:
//   first line     begins with "P4"; the rest of it is ignored
//   comment lines  any number, each beginning with "#" in its first byte
//   size line      width and height as decimal integers, each after optional white space
//                  and with an optional sign; text after the height is ignored
// The raster starts at the first byte after the size line's "\n": geometry.stride bytes
// per row, the top row first, the leftmost pixel in the most significant bit, a set bit
// black, which is what the star scan takes as it is.
#pragma once

#include "formats/bitmap_status.h"
#include "map_geometry.h"

#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint32_t LINE_LIMIT = 255; // bytes in one header line read

// Reads the header from `stream`, up to the first raster byte, and checks its size
// against `geometry`. Prints the message of any failure.
BitmapStatus readPbmHeader(std::FILE* stream, const MapGeometry& geometry);

// Prints the message for a file whose first line does not begin with "P4" and returns
// NotP4: also said of a file that only the first byte shows is no P4 file.
BitmapStatus refuseNotP4();

// The header skydump writes for `geometry`: "P4\n<width> <height>\n". The raster follows
// it as it is.
std::string pbmHeader(const MapGeometry& geometry);
