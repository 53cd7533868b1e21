#include "export_body.h"

#include "sparse_write.h"
#include "xy_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void drawPlanets(ByteView view, const PlanetList& planets, const MapGeometry& geometry,
                 uint8_t* raster)
{
    uint64_t column = 0;
    uint32_t offset = planets.first;
    uint32_t word = 0;
    for (uint32_t i = 0; i < planets.count && readLe32(view, offset, word); ++i) {
        offset += RECORD_SIZE;
        PlanetRecord record = decodePlanet(word);
        column += record.xDistance;
        if (record.y < Y_ORIGIN || record.y - Y_ORIGIN >= geometry.height ||
            column >= geometry.width)
            continue;
        uint32_t row = rowFromTop(geometry, record.y);
        raster[pixelByte(geometry, row, uint32_t(column))] |= pixelMask(uint32_t(column));
    }
}

std::string pbmHeader(const MapGeometry& geometry)
{
    char header[64];
    int length = std::snprintf(header, sizeof header, "P4\n%d %d\n", int(geometry.width),
                               int(geometry.height));
    return std::string(header, size_t(length));
}

namespace
{

// Writes header and raster and closes the file; false if any of the three failed. The
// raster goes out straight from its buffer; the zero blocks of a mostly empty one become
// holes of a sparse file, and reading them maps no memory for the pages calloc left
// untouched.
bool writeBitmap(OutputFile& out, const std::string& header, const uint8_t* raster,
                 uint32_t rasterSize)
{
    bool written =
        platformWriteAll(out, reinterpret_cast<const uint8_t*>(header.data()), header.size()) &&
        writeSparse(out, raster, rasterSize);
    // Close even after a failed write; a close can also be the first to report one.
    bool closed = platformCloseOutput(out);
    return written && closed;
}

// A half-written bitmap must not be taken for a whole one: the file written goes, where
// removing it makes it go; otherwise the run says what was left.
void removeIncompleteBitmap(const OutputFile& out, const char* pbmPath)
{
    switch (platformRemoveOutput(out, pbmPath)) {
    case RemoveResult::Removed:
    case RemoveResult::NotAFile:
        return;
    case RemoveResult::OtherNames:
        std::printf("Error: %s has other names (hard links), so the incomplete bitmap was "
                    "left in place; delete it before using it.\n",
                    pbmPath);
        return;
    case RemoveResult::NotRemoved:
        break;
    }
    std::printf("Error: the incomplete bitmap %s could not be removed; delete it before using "
                "it.\n",
                pbmPath);
}

} // namespace

ToolStatus exportBody(const MappedXyFile& xy, const PlanetList& planets,
                      const MapGeometry& geometry, const char* pbmPath)
{
    // Creating the output truncates it: were it the XY file, the universe would be
    // destroyed. Names can differ for one file (links), so the test is on the file's
    // identity.
    if (platformIdentify(xy.file, pbmPath) == Identity::Same) {
        std::printf("Error: %s is the XY file itself; give the bitmap another name.\n", pbmPath);
        return ToolStatus::Failure;
    }
    // The messages go to standard output: written there too (`skydump u.xy /dev/stdout >
    // map.pbm`), the bitmap would be mixed with them.
    if (platformIdentifyStandardOutput(pbmPath) == Identity::Same) {
        std::printf("Error: %s is the standard output, where the messages go; give the bitmap "
                    "another name.\n",
                    pbmPath);
        return ToolStatus::Failure;
    }
    // calloc leaves the untouched pages of a large, mostly empty map unallocated.
    uint8_t* raster = static_cast<uint8_t*>(std::calloc(geometry.rasterSize, 1));
    if (raster == nullptr) {
        std::printf("Error: not enough memory for a bitmap of %u bytes.\n", geometry.rasterSize);
        return ToolStatus::Failure;
    }
    drawPlanets(viewOf(xy), planets, geometry, raster);

    OutputFile out{};
    if (!platformCreateOutput(pbmPath, out)) {
        std::printf("error opening %s for write.\n", pbmPath);
        std::free(raster);
        return ToolStatus::Failure;
    }
    bool ok = writeBitmap(out, pbmHeader(geometry), raster, geometry.rasterSize);
    std::free(raster);
    if (!ok) {
        std::printf("error writing %s.\n", pbmPath);
        removeIncompleteBitmap(out, pbmPath);
        return ToolStatus::Failure;
    }
    return ToolStatus::Ok;
}
