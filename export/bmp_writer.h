// The BMP that skydump writes when the bitmap's name ends in ".bmp": what Windows Paint
// stores for a black-and-white picture, so that Paint opens it and saves it back alike.
//
//   file header   "BM", the file's size, 0, 0, the offset of the rows (62)
//   info header   40 bytes: width, height (positive: bottom row first), 1 plane, 1 bit
//                 per pixel, no compression (BI_RGB), the rows' size, 2835 pixels per
//                 metre both ways, 0 colours used and important (all 2)
//   palette       index 0 white, index 1 black: a set bit is a planet, as in a P4 raster
//   rows          the bottom row first, each the P4 row padded with zeros to 4 bytes
#pragma once

#include "bmp_layout.h"
#include "map_geometry.h"

#include <cstdint>
#include <string>

constexpr uint32_t BMP_PALETTE_SIZE = 8; // 2 colours
constexpr uint32_t BMP_PIXEL_OFFSET =
    BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE + BMP_PALETTE_SIZE;

// Whether `path` ends in ".bmp", in any letter case.
bool isBmpName(const char* path);

// The bytes before the rows of the BMP of `geometry`.
std::string bmpHeader(const MapGeometry& geometry);
