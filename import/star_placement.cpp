#include "star_placement.h"

#include "byte_view.h"
#include "xy_file.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <new>

namespace
{

// The truncation warnings printed one per star, for each of the two kinds; the rest are
// counted in one line per kind, so that a map far out of range (thousands of stars beyond
// the limits) does not print thousands of lines.
constexpr uint32_t TRUNCATION_WARNINGS = 10;

// How many stars had a field truncated, of each kind.
struct Truncations {
    uint32_t xDistances = 0;
    uint32_t ys = 0;
};

// The record for star number `index`, relative to the column of the star before it.
// Fields that do not fit are truncated, each counted in `truncated` and warned about
// while fewer than TRUNCATION_WARNINGS of its kind came before.
PlanetRecord placedRecord(StarPixel star, uint32_t index, uint32_t lastColumn,
                          Truncations& truncated)
{
    PlanetRecord record{};
    uint32_t distance = star.column - lastColumn; // columns never decrease
    record.xDistance = distance;
    if (distance > X_DISTANCE_LIMIT) {
        if (++truncated.xDistances <= TRUNCATION_WARNINGS)
            std::printf("Warning: X distance exceeds 1023, truncating!\n");
        record.xDistance = X_DISTANCE_LIMIT;
    }
    // rowFromBottom < height <= UINT32_MAX / 8 bytes: the sum cannot wrap.
    record.y = Y_ORIGIN + star.rowFromBottom;
    if (record.y > Y_LIMIT) {
        if (++truncated.ys <= TRUNCATION_WARNINGS)
            std::printf("Warning: Y co-ordinate exceeds 4095, truncating\n");
        record.y = Y_LIMIT;
    }
    record.ident = (index + IDENT_BASE) % (IDENT_LIMIT + 1);
    return record;
}

// The count of the truncations beyond those warned about one by one.
void reportMoreTruncations(const Truncations& truncated)
{
    if (truncated.xDistances > TRUNCATION_WARNINGS)
        std::printf("Warning: %u more stars have an X distance above 1023, each truncated to "
                    "1023\n",
                    truncated.xDistances - TRUNCATION_WARNINGS);
    if (truncated.ys > TRUNCATION_WARNINGS)
        std::printf("Warning: %u more stars have a Y above 4095, each truncated to 4095\n",
                    truncated.ys - TRUNCATION_WARNINGS);
}

void reportTerminatorStar(uint32_t index, StarPixel star, PlanetRecord record,
                          const MapGeometry& geometry)
{
    std::printf("Error: star %u would be stored as the end of the planet list (X distance "
                "%u, Y %u, ident %u); move its pixel (column %u, row %u from the top)\n",
                index, record.xDistance, record.y, record.ident, star.column,
                geometry.height - 1 - star.rowFromBottom);
}

} // namespace

PlacementStatus planPlacement(const StarScan& scan, const MapGeometry& geometry, uint32_t count,
                              PlacementPlan& plan)
{
    plan.written = 0;
    plan.words.reset(new (std::nothrow) uint32_t[count]);
    if (plan.words == nullptr) {
        std::printf("Error: not enough memory for the new positions of %u planets (%llu "
                    "bytes).\n",
                    count, static_cast<unsigned long long>(uint64_t(count) * sizeof(uint32_t)));
        return PlacementStatus::NoMemory;
    }
    uint64_t found = scan.stars;
    // The smaller of `found` and `count`, when the scan was begun for `count` planets.
    uint32_t written = std::min(foundStars(scan), count);

    uint32_t lastColumn = 0;
    Truncations truncated;
    for (uint32_t i = 0; i < written; ++i) {
        StarPixel star = foundStar(scan, i);
        PlanetRecord record = placedRecord(star, i, lastColumn, truncated);
        lastColumn = star.column; // the real column, even after a truncation
        uint32_t word = encodePlanet(record);
        if (isTerminator(word)) {
            reportTerminatorStar(i, star, record, geometry);
            return PlacementStatus::TerminatorStar;
        }
        plan.words[i] = word;
    }
    reportMoreTruncations(truncated);
    if (found < count)
        std::printf("Warning: too few stars in bitmap, game may error.\n");
    else if (found > count)
        std::printf("Warning: too many stars in bitmap, some ignored.\n");
    plan.written = written;
    plan.miscounted = found != count;
    return PlacementStatus::Ok;
}

void applyPlan(const PlacementPlan& plan, WritableView view, uint32_t first)
{
    for (uint32_t i = 0; i < plan.written; ++i)
        storeLe32(view.data + first + uint64_t(i) * RECORD_SIZE, plan.words[i]);
}

PlacementStatus placeStars(const StarScan& scan, const MapGeometry& geometry,
                           const PlanetList& planets, WritableView view, PlacementResult& outcome)
{
    // The scan found every record of the list in the file the view holds.
    assert(uint64_t(planets.first) + uint64_t(planets.count) * RECORD_SIZE <= view.size);
    outcome = PlacementResult{0, false};
    PlacementPlan plan;
    PlacementStatus status = planPlacement(scan, geometry, planets.count, plan);
    if (status != PlacementStatus::Ok)
        return status;
    applyPlan(plan, view, planets.first);
    outcome = PlacementResult{plan.written, plan.miscounted};
    return PlacementStatus::Ok;
}

void reportPlacement(const PlacementResult& outcome, const PlanetList& planets)
{
    std::printf("%d of %d star positions updated\n", int(outcome.written), int(planets.count));
}
