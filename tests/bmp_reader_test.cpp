// The bitmap reader on BMP files: every form it accepts gives the same stars, every
// refusal its exact message, rows come bottom up or top down, padding is ignored, and
// rows larger than a batch are read one at a time.
#include "bitmap_reading.h"
#include "bmp_fixtures.h"
#include "xy_fixtures.h"

#include <gtest/gtest.h>
#include <random>

namespace
{

TEST(ReadBmp, Cases)
{
    const MapGeometry geometry = bitmapGeometry(800, 400);
    for (const BmpCase& c : bmpCases()) {
        Read read = readBitmapBytes(c.file, geometry);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.printed, c.message) << c.name;
        if (c.status == BitmapStatus::Ok) {
            EXPECT_EQ(read.rows, 400u) << c.name;
            EXPECT_EQ(read.bitmap.raster, c.stars.raster) << c.name;
        }
    }
}

TEST(ReadBmp, CasesFromFiles)
{
    TempDir dir;
    const MapGeometry geometry = bitmapGeometry(800, 400);
    for (const BmpCase& c : bmpCases()) {
        Read read = readBitmapFile(writeBytes(dir, "case.bmp", c.file), geometry);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.printed, c.message) << c.name;
        if (c.status == BitmapStatus::Ok) {
            EXPECT_EQ(read.bitmap.raster, c.stars.raster) << c.name;
        }
    }
}

// Widths whose 1-bit rows need padding (400 and 1200 pixels: 50 and 150 bytes, padded
// to 52 and 152) and whose rows span several batches or exceed one (a 32-bit row of
// 66000 pixels is 264000 bytes): at every depth, both row orders, and with padding bytes
// that are not zero, the stars are exactly the black pixels.
TEST(ReadBmp, EveryDepthEveryRowOrderAnyPadding)
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{400, 400}, {1200, 800}, {66000, 400}};
    for (const auto& [width, height] : sizes) {
        const Bitmap bitmap = randomBitmap(width, height, width);
        const MapGeometry geometry = bitmapGeometry(width, height);
        const uint16_t depths[] = {1, 4, 8, 16, 24, 32};
        for (uint16_t bits : depths) {
            if (width > 1200 && bits != 1 && bits != 32)
                continue; // the largest rows only at the least and the most bits
            for (bool topDown : {false, true}) {
                BmpForm form;
                form.bitsPerPixel = bits;
                form.topDown = topDown;
                if (bits > 8)
                    form.palette.clear();
                else
                    form.colorsUsed = 2;
                std::vector<uint8_t> file = bmpFile(bitmap, form);
                uint64_t rowBytes = bmpPixelBytes(bitmap, form) / height;
                uint64_t used = (uint64_t(width) * bits + 7) / 8;
                for (uint64_t row = 0; row < height; ++row)
                    for (uint64_t at = used; at < rowBytes; ++at)
                        file[bmpPixelOffset(form) + row * rowBytes + at] = 0xFF;
                std::string what = std::to_string(width) + " x " + std::to_string(height) + ", " +
                                   std::to_string(bits) + " bits" + (topDown ? ", top down" : "");
                Read read = readBitmapBytes(file, geometry);
                ASSERT_EQ(read.status, BitmapStatus::Ok) << what << ": " << read.printed;
                EXPECT_EQ(read.printed, "") << what;
                EXPECT_TRUE(read.bitmap.raster == bitmap.raster) << what;
            }
        }
    }
}

} // namespace
