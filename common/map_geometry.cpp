/*
 * Scans the planet records from `first` up to the terminator, and turns the result into the size
 * of the bitmap. countPlanets gathers the count, the summed X distances, the highest row and the
 * records below Y_ORIGIN without printing anything. scanPlanets prints those records and a missing
 * terminator after the scan. geometryFor needs a PlanetList filled by the scan.
 */
#include "map_geometry.h"

#include "xy_file.h"

#include <cstdio>

ScanStatus countPlanets(ByteView view, uint32_t first, PlanetList& list, LowPlanets& low)
{
    // Every field is reset, so a reused PlanetList or LowPlanets starts again from zero.
    list = PlanetList{first, 0, 0, 0};
    low.total = 0;
    uint32_t offset = first;
    uint32_t word = 0;
    // readLe32 succeeding means offset + 4 <= view.size, so the step cannot wrap.
    for (; readLe32(view, offset, word) && !isTerminator(word); offset += RECORD_SIZE) {
        PlanetRecord record = decodePlanet(word);
        if (record.y < Y_ORIGIN) {
            // Only the first LOW_Y_WARNINGS records are stored, but `total` counts them all, so
            // scanPlanets can report the rest on one line.
            if (low.total < LOW_Y_WARNINGS) {
                low.index[low.total] = list.count;
                low.y[low.total] = record.y;
            }
            ++low.total;
        } else if (record.y - Y_ORIGIN > list.maxYOffset) {
            list.maxYOffset = record.y - Y_ORIGIN;
        }
        list.xSum += record.xDistance;
        ++list.count;
    }
    // offset <= view.size is tested first so that view.size - offset cannot wrap.
    bool ended = offset <= view.size && view.size - offset >= RECORD_SIZE;
    return ended ? ScanStatus::Ok : ScanStatus::NoTerminator;
}

ScanStatus scanPlanets(ByteView view, uint32_t first, PlanetList& list)
{
    LowPlanets low{};
    ScanStatus status = countPlanets(view, first, list, low);
    for (uint32_t i = 0; i < low.total && i < LOW_Y_WARNINGS; ++i)
        std::printf("Warning: planet %u has Y %u, below %u, so it has no pixel in the bitmap\n",
                    low.index[i], low.y[i], Y_ORIGIN);
    if (low.total > LOW_Y_WARNINGS)
        std::printf("Warning: %u more planets have Y below %u, so they have no pixel in the "
                    "bitmap\n",
                    low.total - LOW_Y_WARNINGS, Y_ORIGIN);
    if (status == ScanStatus::NoTerminator)
        std::printf("Error: the planet list runs off the end of the XY file: no terminator "
                    "after %u planets (the file ends at offset %u)\n",
                    list.count, view.size);
    return status;
}

bool geometryFor(const PlanetList& list, MapGeometry& geometry)
{
    // xSum 1000 gives 1000 / 400 * 400 + 400 = 1200 pixels, a stride of 150 bytes.
    uint64_t width = roundUpToStep(list.xSum);
    uint64_t height = roundUpToStep(list.maxYOffset);
    uint64_t stride = width / 8;
    uint64_t rasterSize = stride * height; // xSum < 2^40 and height <= 3200: no wrap
    // Height is at least 400, so a raster that fits in 32 bits also keeps width = 8 * stride
    // within 32 bits.
    if (rasterSize > UINT32_MAX) {
        std::printf("Error: the bitmap for this planet list would be %llu x %llu pixels, "
                    "%llu bytes, too large to handle\n",
                    static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                    static_cast<unsigned long long>(rasterSize));
        return false;
    }
    geometry =
        MapGeometry{uint32_t(width), uint32_t(height), uint32_t(stride), uint32_t(rasterSize)};
    return true;
}
