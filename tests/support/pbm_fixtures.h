// The tests' model of what the tools do with bitmaps, worked out independently of
// them: the bitmap of a planet list, the import's placement written out literally, and
// the tables of drawing, header and placement cases that the program is compared with.
#pragma once

#include "bitmap.h"
#include "formats/bitmap_status.h"
#include "star_scan.h"
#include "xy_generator.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The row from the top that holds Y (Y 1000 is the bottom row).
inline uint32_t rowOfY(const Bitmap& bitmap, uint32_t y)
{
    return bitmap.geometry.height - 1 - (y - 1000);
}

// The size the tools give the bitmap of `records`: the smallest multiples of 400 above
// the rightmost column and above the highest row. Worked out here, independently.
Bitmap blankBitmapFor(const std::vector<uint32_t>& records);

// A bitmap of `width` x `height` with about one pixel in fifty black, at random.
Bitmap randomBitmap(uint32_t width, uint32_t height, uint64_t seed);

// The planets of `records` drawn by the rule the export follows, one pixel each.
Bitmap modelBitmap(const std::vector<uint32_t>& records);

// A planet list and the bitmap the export must draw for it: one table for the drawing
// in memory and for skydump's whole run.
struct DrawCase {
    const char* name;
    std::vector<uint32_t> records;
    uint32_t width;
    uint32_t height;
    std::vector<Pixel> black; // in raster order
    const char* warnings;     // what the scan prints before "N planets detected"
};
const std::vector<DrawCase>& drawCases();

// The words of the records of `layout` in `xy`, a file built from it and maybe changed.
std::vector<uint32_t> recordsIn(const std::vector<uint8_t>& xy, const XyLayout& layout);

// The fields of a planet word.
struct Fields {
    uint32_t xDistance;
    uint32_t y;
    uint32_t ident;
};
Fields fieldsOf(uint32_t word);

// The stars of `bitmap` in placement order, found by visiting every pixel: columns from
// the left, each column from the bottom row up.
std::vector<StarPixel> modelStars(const Bitmap& bitmap);

// What placing the stars of `bitmap` into `records` gives, by the rule itself: columns
// from the left, each from the bottom row up, the k-th star to the k-th record, with
// the truncations, warnings and summary, and the refusal of a star that would be stored
// as the end-of-list word.
struct PlacementOutcome {
    std::vector<uint32_t> records; // every record afterwards (unchanged when refused)
    std::string printed;           // warnings and summary, or the warnings and the refusal
    bool refused = false;
};
PlacementOutcome modelPlacement(const Bitmap& bitmap, const std::vector<uint32_t>& records);

// A header for the reader, for an 800 x 400 bitmap: the bytes before the raster, how the
// raster is cut or extended, and what the reader says.
struct HeaderCase {
    std::string name;
    std::string header;
    int64_t rasterChange; // bytes added to (> 0) or cut from (< 0) the end of the raster
    BitmapStatus status;
    std::string message; // empty when the bitmap is accepted
};
const std::vector<HeaderCase>& headerCases();

// The XY planets that the header cases are read for: an 800 x 400 bitmap.
std::vector<uint32_t> headerCasePlanets();

// The whole bitmap file of a header case: its header and the raster, cut or extended.
std::vector<uint8_t> headerCaseFile(const HeaderCase& c);

// The raster the header cases carry: stars away from the first rows, so that the raster
// begins with zero bytes.
Bitmap headerCaseBitmap();

// A black pixel given by its column and Y.
struct StarAt {
    uint32_t column;
    uint32_t y;
};

// The blank bitmap of `records` with `stars` set.
Bitmap withStars(const std::vector<uint32_t>& records, const std::vector<StarAt>& stars);

// An XY file's planets, a bitmap drawn for them, and the placement's result.
struct PlacementCase {
    std::string name;
    std::vector<uint32_t> records;
    std::vector<StarAt> stars;      // the black pixels of the bitmap
    std::vector<uint32_t> expected; // the records afterwards
    std::string printed;            // warnings and summary
};
const std::vector<PlacementCase>& placementCases();

// 976 planets in placement order: 975 random ones, then one `distance` columns after
// the rightmost of them at `y`. Placed, the last gets ident 0: with distance 2 and a
// Y that is a multiple of 64 from 1024 to 1984 its record reads as the end of the list.
std::vector<uint32_t> planetsEndingWith(uint32_t distance, uint32_t y);

// Random planet lists in placement order, each planet on its own pixel: `seeds` seeds
// from `firstSeed` on, each with several spreads (scattered, crowded, far apart, many
// per column, a single planet, high up in a 3200-row bitmap).
std::vector<std::vector<uint32_t>> randomPlanetLists(uint64_t firstSeed, uint64_t seeds);

// Edits `bitmap` as a user might: removes a few stars, moves a few elsewhere, adds a few.
void editRandomly(Bitmap& bitmap, std::mt19937_64& random);
