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

// Whether the existing regular file `path` names begins as a file of the game does (the
// XY file seen through another mount, or a copy of it): skydump does not write over one.
bool holdsGameFile(const char* path);

// Draws the planets and writes the bitmap to the path given for it: a BMP when the name ends in
// ".bmp", a PNG when it ends in ".png" (any case), else a P4 file. Refuses, before
// anything is created, a path that names the XY file itself, the file that standard
// output goes to, or an existing file that begins as a file of the game. A regular file
// is replaced whole or not at all (platformCreateOutput): on a failed write the message
// is printed, the temporary file is removed and an old bitmap stays as it was. A file
// written in place (one with hard links, or in a directory that takes no new file) is
// removed after a failed write, so no half bitmap is left behind; one with other names
// is left, and the run says so.
ToolStatus exportBody(OpenedXyFile& xy, const PlanetList& planets, const MapGeometry& geometry,
                      const ToolArguments& arguments);
