#include "import_body.h"

#include "bitmap_input.h"
#include "star_placement.h"
#include "star_scan.h"

#include <cstdio>

namespace
{

// Reads every row of the bitmap at `path` into the scan. The file is done with after it.
BitmapStatus scanBitmap(const char* path, const MapGeometry& geometry, StarScan& scan)
{
    BitmapInput input{};
    BitmapStatus status = openBitmap(path, geometry, input);
    RasterRow row{};
    for (uint32_t i = 0; status == BitmapStatus::Ok && i < geometry.height; ++i) {
        status = readRow(input, row);
        if (status == BitmapStatus::Ok)
            scanRow(scan, row.bits, row.rowFromBottom);
    }
    releaseBitmap(input);
    return status;
}

} // namespace

// The one place where the reader, the star scan and the placement meet: the reader
// hands on rows, the scan finds the stars in them, the placement takes the finished scan.
ToolStatus importBody(const MappedXyFile& xy, const PlanetList& planets,
                      const MapGeometry& geometry, const char* pbmPath)
{
    // The scan's memory is taken before the bitmap is opened.
    StarScan scan;
    if (!beginStarScan(scan, geometry, planets.count)) {
        std::printf(
            "Error: not enough memory for the new positions of %u planets (%llu "
            "bytes).\n",
            planets.count,
            static_cast<unsigned long long>(uint64_t(planets.count) * 2 * sizeof(uint64_t)));
        return ToolStatus::Failure;
    }
    if (scanBitmap(pbmPath, geometry, scan) != BitmapStatus::Ok)
        return ToolStatus::Failure;
    finishStarScan(scan);
    WritableView view{xy.base, viewOf(xy).size};
    if (placeStars(scan, geometry, planets, view) != PlacementStatus::Ok)
        return ToolStatus::Failure;
    // The records are written through the mapping; flushing now turns a failed write-back
    // into a failed run instead of a silent loss when the view is released.
    return flushXyFile(xy) ? ToolStatus::Ok : ToolStatus::Failure;
}
