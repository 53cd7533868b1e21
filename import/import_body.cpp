#include "import_body.h"

#include "pbm_reader.h"
#include "star_placement.h"
#include "xy_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

ToolStatus importBody(const MappedXyFile& xy, const PlanetList& planets,
                      const MapGeometry& geometry, const char* pbmPath)
{
    // The placement's memory is taken before the bitmap is opened.
    StarScan scan;
    PlacementPlan plan;
    if (beginPlacement(geometry, planets.count, scan, plan) != PlacementStatus::Ok)
        return ToolStatus::Failure;
    // The records are placed into a copy of the file up to the end of its planet list;
    // the XY file then gets the rewritten records in one write, after every check.
    uint32_t listEnd = planets.first + planets.count * RECORD_SIZE; // inside the view
    std::unique_ptr<uint8_t[]> placed(new (std::nothrow) uint8_t[listEnd]);
    if (placed == nullptr) {
        std::printf("Error: not enough memory for the new positions of %u planets (%llu "
                    "bytes).\n",
                    planets.count, static_cast<unsigned long long>(listEnd));
        return ToolStatus::Failure;
    }
    std::memcpy(placed.get(), viewOf(xy).data, listEnd);
    // The raster is scanned for stars as it is read; the file is done with after that.
    BitmapInput input{};
    PbmStatus read = readBitmap(pbmPath, geometry, scan, input);
    releaseBitmap(input);
    if (read != PbmStatus::Ok)
        return ToolStatus::Failure;
    finishStarScan(scan);
    WritableView view{placed.get(), listEnd};
    if (placeStars(scan, plan, geometry, planets, view) != PlacementStatus::Ok)
        return ToolStatus::Failure;
    bool written = writeBackXyFile(xy, planets.first, placed.get() + planets.first,
                                   plan.written * RECORD_SIZE);
    return written ? ToolStatus::Ok : ToolStatus::Failure;
}
