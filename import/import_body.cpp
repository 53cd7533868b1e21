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
BitmapStatus scanBitmap(const char* path, const MapGeometry& geometry, StarScan& scan,
                        uint64_t& midtones)
{
    BitmapInput input{};
    BitmapStatus status = openBitmap(path, geometry, input);
    RasterRow row{};
    for (uint32_t i = 0; status == BitmapStatus::Ok && i < geometry.height; ++i) {
        status = readRow(input, row);
        if (status == BitmapStatus::Ok)
            scanRow(scan, row.bits, row.rowFromBottom);
    }
    midtones = input.midtones;
    releaseBitmap(input);
    return status;
}

void reportNoMemory(uint32_t count, uint64_t bytes)
{
    std::printf("Error: not enough memory for the new positions of %u planets (%llu bytes).\n",
                count, static_cast<unsigned long long>(bytes));
}

// After the summary, once the change is the file's: where no undo record could be kept,
// that it cannot be undone; else, where the warnings said that the map was not what it
// should be, how to undo it.
void reportUndo(WriteBack written, const OpenedXyFile& xy, bool mapWasWrong,
                const ToolArguments& arguments)
{
    if (written == WriteBack::CommittedNoUndo)
        std::printf("Warning: the undo record %s could not be kept: this change cannot be "
                    "undone\n",
                    xy.undoRecord.c_str());
    else if (mapWasWrong)
        std::printf("To undo this import: %s --undo %s\n",
                    platformQuoteArgument(arguments.program).c_str(),
                    platformQuoteArgument(arguments.xyPath).c_str());
}

bool isWritten(WriteBack written)
{
    return written == WriteBack::Committed || written == WriteBack::CommittedNoUndo;
}

} // namespace

// The one place where the reader, the star scan and the placement meet: the reader
// hands on rows, the scan finds the stars in them, the placement takes the finished scan.
ToolStatus importBody(OpenedXyFile& xy, const PlanetList& planets, const MapGeometry& geometry,
                      const ToolArguments& arguments)
{
    // The memory of the placement is taken before the bitmap is opened.
    StarScan scan;
    if (!beginStarScan(scan, geometry, planets.count)) {
        reportNoMemory(planets.count, uint64_t(planets.count) * 2 * sizeof(uint64_t));
        return ToolStatus::Failure;
    }
    // The records are placed into a copy of the file up to the end of its planet list's
    // terminator, which is checked as the next run will read it; the XY file then gets
    // the new list in one transaction, after every check.
    uint32_t end = xy.validatedEnd; // inside the view
    std::unique_ptr<uint8_t[]> placed(new (std::nothrow) uint8_t[end]);
    if (placed == nullptr) {
        reportNoMemory(planets.count, end);
        return ToolStatus::Failure;
    }
    std::memcpy(placed.get(), viewOf(xy).data, end);
    uint64_t midtones = 0;
    if (scanBitmap(arguments.bitmapPath, geometry, scan, midtones) != BitmapStatus::Ok)
        return ToolStatus::Failure;
    finishStarScan(scan);
    WritableView view{placed.get(), end};
    PlacementResult outcome{};
    if (placeStars(scan, geometry, planets, view, outcome) != PlacementStatus::Ok)
        return ToolStatus::Failure;
    // The summary says what is on the disk: it follows the write.
    WriteBack written = writeBackXyFile(xy, planets, placed.get());
    if (!isWritten(written))
        return ToolStatus::Failure;
    reportPlacement(outcome, planets);
    reportUndo(written, xy, outcome.miscounted || midtones > 0, arguments);
    return ToolStatus::Ok;
}

ToolStatus undoBody(OpenedXyFile& xy, const PlanetList& planets, const MapGeometry& geometry,
                    const ToolArguments& arguments)
{
    (void)planets;
    (void)geometry;
    WriteBack written = undoLastChange(xy);
    if (!isWritten(written))
        return ToolStatus::Failure;
    std::printf("Undone: the planet list of %s is back as it was before skyload's last change "
                "to it; the same command again takes this back\n",
                xy.path);
    reportUndo(written, xy, false, arguments);
    return ToolStatus::Ok;
}
