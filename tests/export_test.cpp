// The drawing of the export, on bytes in memory.
#include "export_body.h"
#include "formats/pbm.h"
#include "pbm_fixtures.h"
#include "xy_file.h"
#include "xy_fixtures.h"

#include <gtest/gtest.h>

namespace
{

// What one draw yields: the geometry chosen from the scanned planets, and the black pixels of the
// raster drawn with it.
struct Drawn {
    MapGeometry geometry;
    std::vector<Pixel> black;
};

// Builds an XY file from `records`, scans it as the frame does and draws it.
Drawn draw(const std::vector<uint32_t>& records)
{
    XyLayout layout;
    layout.records = records;
    std::vector<uint8_t> bytes = buildXyFile(layout);
    PlanetList planets{};
    Drawn drawn{};
    printedBy([&] {
        EXPECT_EQ(scanPlanets(viewOver(bytes), planetOffset(layout), planets), ScanStatus::Ok);
        EXPECT_TRUE(geometryFor(planets, drawn.geometry));
    });
    Bitmap bitmap = blankBitmap(drawn.geometry.width, drawn.geometry.height);
    // drawPlanets receives only the raster's pointer, so this check ties the buffer's size to the
    // geometry it draws with.
    EXPECT_EQ(bitmap.raster.size(), drawn.geometry.rasterSize);
    drawPlanets(viewOver(bytes), planets, drawn.geometry, bitmap.raster.data());
    drawn.black = blackPixels(bitmap);
    return drawn;
}

TEST(DrawPlanets, OnePixelPerPlanetAtItsRunningColumn)
{
    // Each expectation streams the case's name, so a failure points to its case within the one
    // loop.
    for (const DrawCase& c : drawCases()) {
        Drawn drawn = draw(c.records);
        EXPECT_EQ(drawn.geometry.width, c.width) << c.name;
        EXPECT_EQ(drawn.geometry.height, c.height) << c.name;
        EXPECT_EQ(drawn.black, c.black) << c.name;
    }
}

TEST(DrawPlanets, HeaderNamesWidthThenHeight)
{
    // 1200 columns pack into 150 bytes a row (1200 / 8), times 800 rows for the raster size; the
    // header gives width first.
    EXPECT_EQ(pbmHeader(MapGeometry{1200, 800, 150, 150 * 800}), "P4\n1200 800\n");
}

TEST(DrawPlanets, RandomListsGiveTheirOwnPixels)
{
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        PlanetSpread spread;
        // Counts from 1 to 300: seed 1 gives 1 + 37 = 38 planets, seed 20 gives 1 + 740 % 300 =
        // 141.
        spread.count = 1 + uint32_t(seed * 37 % 300);
        spread.width = 1200;
        spread.yMax = 2600;
        std::vector<uint32_t> records = randomPlanets(seed, spread);
        EXPECT_EQ(draw(records).black, blackPixels(modelBitmap(records))) << "seed " << seed;
    }
}

} // namespace
