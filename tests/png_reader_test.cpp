// The bitmap reader on PNG files: every form it accepts gives its stars, every refusal
// its exact message, on bytes in memory and on files; rows larger than a batch, and the
// largest maps' widths, which libpng's own limits would refuse.
#include "bitmap_reading.h"
#include "pbm_fixtures.h"
#include "png_fixtures.h"
#include "xy_fixtures.h"

#include <gtest/gtest.h>
#include <random>

namespace
{

TEST(ReadPng, Cases)
{
    const MapGeometry geometry = bitmapGeometry(800, 400);
    for (const PngCase& c : pngCases()) {
        ASSERT_FALSE(c.file.empty()) << c.name << ": the test could not write it";
        Read read = readBitmapBytes(c.file, geometry);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.printed, c.message) << c.name;
        if (c.status == BitmapStatus::Ok) {
            EXPECT_EQ(read.rows, 400u) << c.name;
            EXPECT_TRUE(read.bitmap.raster == c.stars.raster) << c.name << ": other stars";
        }
    }
}

TEST(ReadPng, CasesFromFiles)
{
    TempDir dir;
    const MapGeometry geometry = bitmapGeometry(800, 400);
    for (const PngCase& c : pngCases()) {
        Read read = readBitmapFile(writeBytes(dir, "case.png", c.file), geometry);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.printed, c.message) << c.name;
        if (c.status == BitmapStatus::Ok) {
            EXPECT_TRUE(read.bitmap.raster == c.stars.raster) << c.name << ": other stars";
        }
    }
}

// Every colour type at every depth, plain and interlaced, on a bitmap of random pixels:
// each pixel comes back in its place (interlaced, from the pass that holds it).
TEST(ReadPng, EveryFormEveryPixelInItsPlace)
{
    const Bitmap bitmap = randomBitmap(1200, 800, 12);
    const MapGeometry geometry = bitmapGeometry(1200, 800);
    const std::pair<int, int> forms[] = {{0, 1}, {0, 2},  {0, 4},  {0, 8}, {0, 16},
                                         {2, 8}, {2, 16}, {3, 1},  {3, 2}, {3, 4},
                                         {3, 8}, {4, 8},  {4, 16}, {6, 8}, {6, 16}};
    for (const auto& [colourType, bitDepth] : forms)
        for (bool interlaced : {false, true}) {
            const PngForm form = formOf(colourType, bitDepth, interlaced);
            std::string what = "colour type " + std::to_string(colourType) + ", " +
                               std::to_string(bitDepth) + " bits" +
                               (interlaced ? ", interlaced" : "");
            Read read = readBitmapBytes(pngFile(bitmap, form), geometry);
            ASSERT_EQ(read.status, BitmapStatus::Ok) << what << ": " << read.printed;
            EXPECT_EQ(read.printed, "") << what;
            EXPECT_TRUE(read.bitmap.raster == bitmap.raster) << what << ": other stars";
        }
}

// The widest maps are beyond the width libpng refuses by default (1,000,000 pixels): the
// reader's limits are the map's own. The rows are larger than a batch of the P4 reader.
TEST(ReadPng, MapsWiderThanLibpngsDefaultLimit)
{
    const uint32_t width = 1000400;
    Bitmap bitmap = blankBitmap(width, 400);
    for (uint32_t i = 0; i < 400; ++i)
        setPixel(bitmap, (i * 2503) % width, i);
    for (bool interlaced : {false, true}) {
        PngForm form;
        form.interlaced = interlaced;
        std::vector<uint8_t> file = pngFile(bitmap, form);
        ASSERT_FALSE(file.empty());
        Read read = readBitmapBytes(file, bitmap.geometry);
        ASSERT_EQ(read.status, BitmapStatus::Ok) << interlaced << ": " << read.printed;
        EXPECT_EQ(read.printed, "");
        EXPECT_TRUE(read.bitmap.raster == bitmap.raster) << interlaced;
    }
}

} // namespace
