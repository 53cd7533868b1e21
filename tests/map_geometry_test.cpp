/*
 * Tests for the planet-list scan and the bitmap size and pixel addressing derived from it. Each
 * scan test builds an XY file from record words and checks that it validates silently. It then
 * runs both the printing scanPlanets and the silent countPlanets over the file and requires them
 * to agree. The geometry tests give a PlanetList straight to geometryFor, with no file involved.
 */
#include "map_geometry.h"

#include "xy_file.h"
#include "xy_fixtures.h"

#include <gtest/gtest.h>

namespace
{

// Scans the planet list of a file built from `records`.
struct Scanned {
    // status and printed both come from the printing scan; printed holds everything that scan
    // wrote.
    ScanStatus status;
    PlanetList list;
    std::string printed;
};

Scanned scan(const std::vector<uint8_t>& bytes)
{
    Scanned result{ScanStatus::Ok, {}, ""};
    // Filled in by validateXyFile and passed unchanged to both scans.
    uint32_t first = 0;
    std::string validated =
        printedBy([&] { EXPECT_EQ(validateXyFile(viewOver(bytes), first), XyCheck::Valid); });
    EXPECT_EQ(validated, "");
    result.printed =
        printedBy([&] { result.status = scanPlanets(viewOver(bytes), first, result.list); });
    // The silent scan finds the same, and says nothing.
    PlanetList quiet{};
    LowPlanets low{};
    // countPlanets must return the same status, count, X sum and highest Y offset while printing
    // nothing, so a divergence between the two scans fails every test built on scan.
    std::string printed = printedBy(
        [&] { EXPECT_EQ(countPlanets(viewOver(bytes), first, quiet, low), result.status); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(quiet.count, result.list.count);
    EXPECT_EQ(quiet.xSum, result.list.xSum);
    EXPECT_EQ(quiet.maxYOffset, result.list.maxYOffset);
    return result;
}

// Only the records are set; the layout's other fields keep their defaults.
Scanned scanRecords(const std::vector<uint32_t>& records)
{
    XyLayout layout;
    layout.records = records;
    return scan(buildXyFile(layout));
}

TEST(RoundUpToStep, SmallestMultipleStrictlyAbove)
{
    struct Case {
        uint64_t extent;
        uint64_t size;
    };
    // Each extent goes to the next multiple of 400 strictly above it: 399 gives 400, 400 itself
    // gives 800, and 3095 (Y 4095 less 1000) gives 3200.
    const Case cases[] = {{0, 400}, {399, 400}, {400, 800}, {799, 800}, {800, 1200}, {3095, 3200}};
    for (const Case& c : cases)
        EXPECT_EQ(roundUpToStep(c.extent), c.size) << c.extent;
}

TEST(ScanPlanets, CountsSumsAndFindsTheHighestRow)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> records;
        uint32_t count;
        uint64_t xSum;
        uint32_t maxYOffset;
    };
    // xSum adds planetWord's first argument, 300 + 400 = 700, and maxYOffset is the highest Y less
    // 1000, so Y 1200 gives 200 and Y 4095 gives 3095; in the last case only the record before the
    // terminator-like one is counted.
    const Case cases[] = {
        {"empty list", {}, 0, 0, 0},
        {"one planet", {planetWord(10, 1200, 5)}, 1, 10, 200},
        {"sum of distances", {planetWord(300, 1000, 1), planetWord(400, 1000, 2)}, 2, 700, 0},
        {"highest y wins",
         {planetWord(0, 1500, 1), planetWord(1, 4095, 2), planetWord(1, 1001, 3)},
         3,
         2,
         3095},
        // A record that passes the terminator test ends the list where it stands.
        {"terminator-like record",
         {planetWord(5, 1100, 1), planetWord(2, 1024, 0), planetWord(9, 2000, 1)},
         1,
         5,
         100},
    };
    for (const Case& c : cases) {
        Scanned s = scanRecords(c.records);
        EXPECT_EQ(s.status, ScanStatus::Ok) << c.name;
        EXPECT_EQ(s.list.count, c.count) << c.name;
        EXPECT_EQ(s.list.xSum, c.xSum) << c.name;
        EXPECT_EQ(s.list.maxYOffset, c.maxYOffset) << c.name;
        EXPECT_EQ(s.printed, "") << c.name;
    }
}

TEST(ScanPlanets, RecordBelowTheOriginIsCountedButHasNoRow)
{
    // Y 999 and Y 0 lie below 1000. Both are counted and their X values are summed, 7 + 3 + 4 =
    // 14, but only Y 1200 sets maxYOffset. Each low record is warned about by its zero-based
    // index.
    Scanned s = scanRecords({planetWord(7, 1200, 1), planetWord(3, 999, 2), planetWord(4, 0, 3)});
    EXPECT_EQ(s.status, ScanStatus::Ok);
    EXPECT_EQ(s.list.count, 3u);
    EXPECT_EQ(s.list.xSum, 14u);
    EXPECT_EQ(s.list.maxYOffset, 200u); // not 999 - 1000 wrapped around
    EXPECT_EQ(s.printed,
              "Warning: planet 1 has Y 999, below 1000, so it has no pixel in the bitmap\n"
              "Warning: planet 2 has Y 0, below 1000, so it has no pixel in the bitmap\n");
}

// A damaged list can hold millions of them: a few lines each, then one with the count.
TEST(ScanPlanets, RecordsBelowTheOriginAreWarnedAboutAFewAtATime)
{
    // Builds one warning line for each index from `from` up to, but not including, `to`.
    auto lines = [](uint32_t from, uint32_t to) {
        std::string text;
        for (uint32_t i = from; i < to; ++i)
            text += "Warning: planet " + std::to_string(i) +
                    " has Y 0, below 1000, so it has no pixel in the bitmap\n";
        return text;
    };
    const std::string rest = " more planets have Y below 1000, so they have no pixel in the "
                             "bitmap\n";
    struct Case {
        uint32_t low; // records with y 0 after one at y 1300
        std::string printed;
    };
    // The first ten low records, indices 1 to 10, each get a line, and one summary gives the rest:
    // 11 records leave 1 more, and 100000 leave 99990.
    const Case cases[] = {
        {9, lines(1, 10)},
        {10, lines(1, 11)},
        {11, lines(1, 11) + "Warning: 1" + rest},
        {100000, lines(1, 11) + "Warning: 99990" + rest},
    };
    for (const Case& c : cases) {
        // The zero words after the planet at Y 1300 are counted as planets with Y 0 rather than
        // taken as the terminator. That makes the count low + 1 and leaves maxYOffset at 300.
        std::vector<uint32_t> records(c.low + 1, 0);
        records[0] = planetWord(5, 1300, 1);
        Scanned s = scanRecords(records);
        EXPECT_EQ(s.status, ScanStatus::Ok) << c.low;
        EXPECT_EQ(s.list.count, c.low + 1) << c.low;
        EXPECT_EQ(s.list.maxYOffset, 300u) << c.low;
        EXPECT_EQ(s.printed, c.printed) << c.low;
    }
    // The count comes before the error of a list that runs off the end.
    XyLayout layout;
    // Twelve zero records are all low, so indices 0 to 9 get lines and the summary covers the
    // other 2.
    layout.records.assign(12, 0);
    layout.terminated = false;
    layout.trailerBytes = 0;
    Scanned s = scan(buildXyFile(layout));
    EXPECT_EQ(s.status, ScanStatus::NoTerminator);
    EXPECT_EQ(s.printed, lines(0, 10) + "Warning: 2" + rest +
                             "Error: the planet list runs off the end of the XY file: no "
                             "terminator after 12 planets (the file ends at offset 122)\n");
}

TEST(ScanPlanets, ListThatRunsOffTheEnd)
{
    XyLayout layout;
    layout.records = {planetWord(1, 1000, 1), planetWord(1, 1000, 2)};
    layout.terminated = false;
    layout.trailerBytes = 0;
    std::vector<uint8_t> bytes = buildXyFile(layout);
    uint32_t end = uint32_t(bytes.size());
    // Cut at a record boundary and in the middle of a record.
    for (uint32_t extra : {0u, 1u, 3u}) {
        std::vector<uint8_t> cut = bytes;
        // Cutting 4 bytes drops the second record whole, and keeping 1 or 3 of its bytes leaves a
        // partial record that is not counted. Either way 1 planet is reported, with the cut file's
        // size as the end.
        cut.resize(end - 4 + extra);
        Scanned s = scan(cut);
        EXPECT_EQ(s.status, ScanStatus::NoTerminator);
        EXPECT_EQ(s.printed,
                  "Error: the planet list runs off the end of the XY file: no terminator "
                  "after 1 planets (the file ends at offset " +
                      std::to_string(cut.size()) + ")\n");
    }
}

TEST(GeometryFor, DimensionsFromTheExtent)
{
    struct Case {
        uint64_t xSum;
        uint32_t maxYOffset;
        uint32_t width;
        uint32_t height;
    };
    const Case cases[] = {
        {0, 0, 400, 400},   {399, 399, 400, 400}, {400, 400, 800, 800}, {700, 0, 800, 400},
        {799, 0, 800, 400}, {800, 0, 1200, 400},  {0, 3095, 400, 3200},
    };
    // Width is the rounded X sum and height the rounded Y offset, so {700, 0} gives 800 x 400. At
    // one bit per pixel the stride is width / 8 bytes, and rasterSize is stride times height.
    for (const Case& c : cases) {
        MapGeometry g{};
        ASSERT_TRUE(geometryFor(PlanetList{0, 1, c.xSum, c.maxYOffset}, g));
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.stride, c.width / 8);
        EXPECT_EQ(g.rasterSize, c.width / 8 * c.height);
    }
}

TEST(GeometryFor, RasterBeyond32BitsIsRefused)
{
    // 3200 rows of 1342150 bytes still fit in 32 bits; one step wider does not.
    MapGeometry g{};
    std::string printed = printedBy([&] {
        // Width 10737200 gives a stride of 1342150 bytes, and 1342150 x 3200 = 4294880000, under
        // 2^32 = 4294967296.
        EXPECT_TRUE(geometryFor(PlanetList{0, 1, 10737199, 3095}, g));
    });
    EXPECT_EQ(g.width, 10737200u);
    EXPECT_EQ(g.rasterSize, 1342150u * 3200u);
    // One more in the sum moves the width to 10737600 and the stride to 1342200, and 1342200 x
    // 3200 = 4295040000 exceeds 2^32, so geometryFor returns false.
    printed = printedBy([&] { EXPECT_FALSE(geometryFor(PlanetList{0, 1, 10737200, 3095}, g)); });
    EXPECT_EQ(printed, "Error: the bitmap for this planet list would be 10737600 x 3200 pixels, "
                       "4295040000 bytes, too large to handle\n");
    // A sum that would wrap a 32-bit width is still seen for what it is.
    printed = printedBy([&] {
        // A sum of 2^32 rounds up to 4294967600, and the message shows that full width rather than
        // a value cut to 32 bits.
        EXPECT_FALSE(geometryFor(PlanetList{0, 1, uint64_t(1) << 32, 0}, g));
    });
    EXPECT_NE(printed.find("4294967600 x 400 pixels"), std::string::npos) << printed;
}

TEST(PixelAddressing, RowsFromTheTopMostSignificantBitFirst)
{
    MapGeometry g{};
    // A 400 x 400 bitmap has a stride of 50 bytes.
    ASSERT_TRUE(geometryFor(PlanetList{0, 1, 399, 399}, g));
    // The planet at column 399 and Y 1399 is the last pixel of the top row.
    EXPECT_EQ(rowFromTop(g, 1399), 0u);
    // Rows count down from the top, 399 - (Y - 1000), so Y 1399 is row 0. The byte is row x 50 +
    // column / 8, here 399 / 8 = 49, and the mask is 0x80 shifted right by column % 8, here 7,
    // giving 0x01.
    EXPECT_EQ(pixelByte(g, rowFromTop(g, 1399), 399), 49u);
    EXPECT_EQ(pixelMask(399), 0x01);
    // Y 1000 is the bottom row; column 0 is the top bit of the row's first byte.
    EXPECT_EQ(rowFromTop(g, 1000), 399u);
    EXPECT_EQ(pixelByte(g, 399, 0), 399u * 50u);
    EXPECT_EQ(pixelMask(0), 0x80);
    EXPECT_EQ(pixelMask(9), 0x40);
    // Row 1, column 9: 50 + 9 / 8 = 51, with mask 0x40 from 9 % 8 = 1.
    EXPECT_EQ(pixelByte(g, 1, 9), 51u);
}

} // namespace
