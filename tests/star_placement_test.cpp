// The star placement on XY files and bitmaps in memory: the scan order, the new record
// fields with their truncations, the warnings and the summary, the refusal of a star that
// would end the planet list, and that a refused placement changes no byte. Every case is
// also compared with the literal model of the placement in the test support.
#include "star_placement.h"

#include "pbm_fixtures.h"
#include "xy_file.h"
#include "xy_fixtures.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace
{

// The placement as the tool makes it, of a raster in memory: the scan fed the rows as a
// reader hands them on, bottom row first (the rows' order is the scan's own test), then
// the plan and the rewrite.
PlacementStatus placeRaster(const std::vector<uint8_t>& raster, const MapGeometry& geometry,
                            const PlanetList& planets, WritableView view)
{
    StarScan scan;
    EXPECT_TRUE(beginStarScan(scan, geometry, planets.count));
    for (uint32_t rowFromBottom = 0; rowFromBottom < geometry.height; ++rowFromBottom)
        scanRow(scan, raster.data() + pixelByte(geometry, geometry.height - 1 - rowFromBottom, 0),
                rowFromBottom);
    finishStarScan(scan);
    PlacementResult result{};
    PlacementStatus status = placeStars(scan, geometry, planets, view, result);
    // The import prints the summary once the records are in the file.
    if (status == PlacementStatus::Ok)
        reportPlacement(result, planets);
    return status;
}

struct Placed {
    PlacementStatus status = PlacementStatus::Ok;
    std::string printed;
    std::vector<uint8_t> before; // the XY file as built
    std::vector<uint8_t> after;  // the XY file after the placement
};

// Builds the XY file of `records`, finds its planets and geometry as the frame does and
// places the stars of `bitmap` into it.
Placed place(const std::vector<uint32_t>& records, const Bitmap& bitmap)
{
    XyLayout layout;
    layout.records = records;
    Placed placed;
    placed.before = buildXyFile(layout);
    placed.after = placed.before;
    PlanetList planets{};
    MapGeometry geometry{};
    uint32_t first = 0;
    std::string scanned = printedBy([&] {
        EXPECT_EQ(validateXyFile(viewOver(placed.before), first), XyCheck::Valid);
        EXPECT_EQ(scanPlanets(viewOver(placed.before), first, planets), ScanStatus::Ok);
        EXPECT_TRUE(geometryFor(planets, geometry));
    });
    EXPECT_EQ(scanned, "");
    EXPECT_EQ(planets.count, records.size());
    EXPECT_EQ(geometry.width, bitmap.geometry.width);
    EXPECT_EQ(geometry.height, bitmap.geometry.height);
    if (geometry.width != bitmap.geometry.width || geometry.height != bitmap.geometry.height)
        return placed;
    WritableView view{placed.after.data(), uint32_t(placed.after.size())};
    placed.printed =
        printedBy([&] { placed.status = placeRaster(bitmap.raster, geometry, planets, view); });
    return placed;
}

// The whole XY file that `records` give, with the generator's blocks and trailer.
std::vector<uint8_t> xyWith(const std::vector<uint32_t>& records)
{
    XyLayout layout;
    layout.records = records;
    return buildXyFile(layout);
}

// Places and checks the run against the model: the same output, and the same file, in
// which nothing but the planet records may have changed.
Placed placeAndCompare(const std::vector<uint32_t>& records, const Bitmap& bitmap,
                       const std::string& what)
{
    Placed placed = place(records, bitmap);
    PlacementOutcome model = modelPlacement(bitmap, records);
    EXPECT_EQ(placed.printed, model.printed) << what;
    EXPECT_EQ(placed.status == PlacementStatus::TerminatorStar, model.refused) << what;
    EXPECT_EQ(placed.after, xyWith(model.records)) << what;
    return placed;
}

TEST(PlaceStars, Cases)
{
    for (const PlacementCase& c : placementCases()) {
        Placed placed = placeAndCompare(c.records, withStars(c.records, c.stars), c.name);
        EXPECT_EQ(placed.status, PlacementStatus::Ok) << c.name;
        EXPECT_EQ(placed.printed, c.printed) << c.name;
        EXPECT_EQ(placed.after, xyWith(c.expected)) << c.name;
    }
}

TEST(PlaceStars, UnchangedBitmapGivesBackThePositions)
{
    for (const std::vector<uint32_t>& records : randomPlanetLists(0, 5)) {
        Placed placed = placeAndCompare(records, modelBitmap(records), "round trip");
        ASSERT_EQ(placed.status, PlacementStatus::Ok);
        std::string summary = std::to_string(records.size()) + " of " +
                              std::to_string(records.size()) + " star positions updated\n";
        EXPECT_EQ(placed.printed, summary);
        XyLayout layout;
        layout.records = records;
        std::vector<uint32_t> after = recordsIn(placed.after, layout);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(fieldsOf(after[i]).xDistance, fieldsOf(records[i]).xDistance) << i;
            EXPECT_EQ(fieldsOf(after[i]).y, fieldsOf(records[i]).y) << i;
            EXPECT_EQ(fieldsOf(after[i]).ident, (i + 49) % 1024) << i;
        }
    }
}

TEST(PlaceStars, RandomEditsPlaceAsTheModelSays)
{
    std::mt19937_64 random(20240611);
    for (const std::vector<uint32_t>& records : randomPlanetLists(0, 8)) {
        Bitmap bitmap = modelBitmap(records);
        editRandomly(bitmap, random);
        Placed placed = placeAndCompare(records, bitmap, "random edit");
        if (placed.status != PlacementStatus::Ok) {
            EXPECT_EQ(placed.after, placed.before);
        }
    }
}

// Bitmaps that stress the scan's order, placed into planet lists whose maps are wide and
// 8 x 400 rows high: the same records, warnings and summary as the literal model, with
// truncated distances and Y, too few and too many stars, and refused stars among them.
TEST(PlaceStars, AdversarialBitmapsPlaceAsTheModelSays)
{
    // Planet lists that give the map's size and the planet count; their own positions
    // do not matter here.
    auto planets = [](uint32_t count, uint32_t xSum, uint32_t topY) {
        std::vector<uint32_t> records(count, planetWord(0, 1000, 0));
        records[0] = planetWord(0, topY, 0);
        for (uint32_t left = xSum, i = count - 1; left > 0; --i) {
            records[i] = planetWord(std::min(left, 1023u), 1000, 0);
            left -= std::min(left, 1023u);
        }
        return records;
    };
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> lists = {
        {"1000 planets, 2400 x 3200", planets(1000, 2399, 4095)},
        {"5000 planets, 400 x 3200", planets(5000, 399, 4000)},
        {"3 planets, 2400 x 400", planets(3, 2100, 1399)},
    };
    struct Pattern {
        const char* name;
        bool (*black)(uint32_t column, uint32_t row, const Bitmap& bitmap);
    };
    const Pattern patterns[] = {
        {"all white", [](uint32_t, uint32_t, const Bitmap&) { return false; }},
        {"all black", [](uint32_t, uint32_t, const Bitmap&) { return true; }},
        {"dense",
         [](uint32_t c, uint32_t r, const Bitmap&) { return (c * 7919 + r * 104729) % 5 != 0; }},
        {"one column full",
         [](uint32_t c, uint32_t, const Bitmap& b) { return c == b.geometry.width / 2; }},
        {"stars only in the last column",
         [](uint32_t c, uint32_t r, const Bitmap& b) {
             return c == b.geometry.width - 1 && r % 2 == 0;
         }},
        {"rows from the top, every 1100 columns",
         [](uint32_t c, uint32_t r, const Bitmap&) { return c % 1100 == 1099 && r < 200; }},
        {"staircase to the lower left",
         [](uint32_t c, uint32_t r, const Bitmap& b) {
             return c / 2 == (b.geometry.height - 1 - r) % 1200;
         }},
    };
    for (const auto& [listName, records] : lists)
        for (const Pattern& pattern : patterns) {
            Bitmap bitmap = blankBitmapFor(records);
            for (uint32_t row = 0; row < bitmap.geometry.height; ++row)
                for (uint32_t column = 0; column < bitmap.geometry.width; ++column)
                    if (pattern.black(column, row, bitmap))
                        setPixel(bitmap, column, row);
            placeAndCompare(records, bitmap, std::string(listName) + ", " + pattern.name);
        }
}

TEST(PlaceStars, IdentsWrapAfter1023)
{
    PlanetSpread spread;
    spread.count = 1000;
    spread.width = 2000;
    spread.yMax = 1399;
    std::vector<uint32_t> records = randomPlanets(3, spread);
    Placed placed = placeAndCompare(records, modelBitmap(records), "1000 planets");
    ASSERT_EQ(placed.status, PlacementStatus::Ok) << placed.printed;
    EXPECT_EQ(placed.printed, "1000 of 1000 star positions updated\n");
    XyLayout layout;
    layout.records = records;
    std::vector<uint32_t> after = recordsIn(placed.after, layout);
    EXPECT_EQ(fieldsOf(after[0]).ident, 49u);
    EXPECT_EQ(fieldsOf(after[974]).ident, 1023u);
    EXPECT_EQ(fieldsOf(after[975]).ident, 0u);
    EXPECT_EQ(fieldsOf(after[999]).ident, 24u);
}

TEST(PlaceStars, StarThatWouldEndThePlanetListIsRefused)
{
    // Star 975 gets ident 0; placed 2 columns after star 974 at a Y that is a multiple of
    // 64 below 2048, its record would read as the terminator.
    struct Case {
        uint32_t distance;
        uint32_t y;
        bool refused;
    };
    const Case cases[] = {
        {2, 1024, true},  {2, 1088, true},  {2, 1984, true},  {2, 1000, false},
        {2, 1025, false}, {2, 2048, false}, {3, 1024, false}, {0, 1024, false},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> records = planetsEndingWith(c.distance, c.y);
        Bitmap bitmap = modelBitmap(records);
        ASSERT_EQ(modelStars(bitmap).size(), 976u);
        std::string what = std::to_string(c.distance) + " columns, Y " + std::to_string(c.y);
        Placed placed = placeAndCompare(records, bitmap, what);
        if (!c.refused) {
            EXPECT_EQ(placed.status, PlacementStatus::Ok) << what;
            continue;
        }
        uint32_t column = 0;
        for (uint32_t word : records)
            column += fieldsOf(word).xDistance;
        EXPECT_EQ(placed.status, PlacementStatus::TerminatorStar) << what;
        EXPECT_EQ(placed.printed, "Error: star 975 would be stored as the end of the planet list "
                                  "(X distance 2, Y " +
                                      std::to_string(c.y) + ", ident 0); move its pixel (column " +
                                      std::to_string(column) + ", row " +
                                      std::to_string(rowOfY(bitmap, c.y)) + " from the top)\n")
            << what;
        EXPECT_EQ(placed.after, placed.before) << what;
    }
}

} // namespace
