// The body of skydump: draw the planets into a raster and write it as a raw PBM, or as a
// BMP or a PNG when the bitmap's name ends in ".bmp" or ".png".
#pragma once

#include "tool_frame.h"

#include <cstdint>

// How a raster of the geometry lies in memory and in the file: bytes per row (at least
// geometry.stride; the pixels are packed as in a P4 raster, a set bit a planet) and
// which row comes first.
struct RasterLayout {
    uint64_t rowBytes;
    bool bottomUp; // the bottom row first (a BMP), else the top row (a P4 file)
};

// Sets one pixel per planet in `raster` (rowBytes * geometry.height bytes, zeroed by the
// caller), walking the list from its first record with a running column. A pixel
// already set stays set. A record whose y is below Y_ORIGIN has no row and is skipped;
// so is any pixel outside the geometry, which a list scanned into it cannot produce.
void drawPlanets(ByteView view, const PlanetList& planets, const MapGeometry& geometry,
                 RasterLayout layout, uint8_t* raster);

// The same in the layout of a P4 raster (geometry.rasterSize bytes).
void drawPlanets(ByteView view, const PlanetList& planets, const MapGeometry& geometry,
                 uint8_t* raster);

// Draws the planets and writes the bitmap to `pbmPath`, creating or truncating it: a BMP
// when the name ends in ".bmp", a PNG when it ends in ".png" (any case), else a P4 file. Refuses a
// path that names the XY file itself, or the file that standard output goes to. On a failed write
// the message is printed and the file written is removed (where `pbmPath` is a symbolic link, the
// file it leads to, never the link), so no half bitmap is left behind; one with other names (hard
// links) is left, and the run says so.
ToolStatus exportBody(const MappedXyFile& xy, const PlanetList& planets,
                      const MapGeometry& geometry, const char* pbmPath);
