#include "import_body.h"

#include "bitmap_input.h"
#include "star_placement.h"
#include "star_scan.h"
#include "xy_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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

void reportNoMemory(uint32_t count, uint64_t bytes)
{
    std::printf("Error: not enough memory for the new positions of %u planets (%llu bytes).\n",
                count, static_cast<unsigned long long>(bytes));
}

} // namespace

// The one place where the reader, the star scan and the placement meet: the reader
// hands on rows, the scan finds the stars in them, the placement takes the finished scan.
ToolStatus importBody(const MappedXyFile& xy, const PlanetList& planets,
                      const MapGeometry& geometry, const char* pbmPath)
{
    // The memory of the placement is taken before the bitmap is opened.
    StarScan scan;
    if (!beginStarScan(scan, geometry, planets.count)) {
        reportNoMemory(planets.count, uint64_t(planets.count) * 2 * sizeof(uint64_t));
        return ToolStatus::Failure;
    }
    // The records are placed into a copy of the file up to the end of its planet list's
    // terminator, which is checked as the next run will read it; the XY file then gets
    // the rewritten records in one write, after every check.
    uint32_t end = xy.validatedEnd; // inside the view
    std::unique_ptr<uint8_t[]> placed(new (std::nothrow) uint8_t[end]);
    if (placed == nullptr) {
        reportNoMemory(planets.count, end);
        return ToolStatus::Failure;
    }
    std::memcpy(placed.get(), viewOf(xy).data, end);
    if (scanBitmap(pbmPath, geometry, scan) != BitmapStatus::Ok)
        return ToolStatus::Failure;
    finishStarScan(scan);
    WritableView view{placed.get(), end};
    uint32_t written = 0;
    if (placeStars(scan, geometry, planets, view, written) != PlacementStatus::Ok)
        return ToolStatus::Failure;
    bool stored = writeBackXyFile(xy, planets, placed.get(), planets.first, written * RECORD_SIZE);
    return stored ? ToolStatus::Ok : ToolStatus::Failure;
}
