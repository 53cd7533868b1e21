// The bitmap reader on PNG files: every form it accepts gives its stars, every refusal
// its exact message, on bytes in memory and on files; rows larger than a batch, and the
// largest maps' widths, which libpng's own limits would refuse.
#include "bitmap_reading.h"
#include "pbm_fixtures.h"
#include "png_fixtures.h"
#include "xy_fixtures.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

// Every byte zlib inflates in this program, libpng's inflating included: this definition
// comes before zlib's own for every caller, and hands each call on to it.
uint64_t inflatedBytes = 0;

extern "C" int inflate(z_streamp stream, int flush)
{
    using Inflate = int (*)(z_streamp, int);
    static const Inflate zlibInflate = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    uLong before = stream->total_out;
    int result = zlibInflate(stream, flush);
    inflatedBytes += stream->total_out - before;
    return result;
}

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

// A PNG whose image data goes on for 5 GiB past the last row, in 5.2 MB: the rows are
// read, the rest is not inflated (libpng inflates at most what it read ahead, 8 KiB of
// the file, for 8 MiB), and one warning says so. Every CRC is still checked: one that
// does not match, in the last chunk of image data, refuses the file. Before, libpng
// inflated the 5 GiB to find the stream's end, silently.
TEST(ReadPng, ImageDataPastTheLastRowIsNotInflated)
{
    const Bitmap bitmap = headerCaseBitmap();
    const uint64_t rows = uint64_t(bitmap.geometry.stride + 1) * bitmap.geometry.height;
    const uint64_t matches = (uint64_t(5) << 30) / 258;
    const std::vector<uint8_t> file = pngWithExtraData(bitmap, matches);
    ASSERT_LT(file.size(), 5300000u);
    const uint64_t READ_AHEAD_MOST = uint64_t(8192) * 1032 + 65536;

    inflatedBytes = 0;
    Read read = readBitmapBytes(file, bitmap.geometry);
    EXPECT_EQ(read.status, BitmapStatus::Ok);
    EXPECT_EQ(read.printed,
              "Warning: png image data goes on after the last row; the rest of it was ignored\n");
    EXPECT_TRUE(read.bitmap.raster == bitmap.raster) << "other stars";
    EXPECT_GE(inflatedBytes, rows) << "the count misses libpng's inflating";
    EXPECT_LE(inflatedBytes, rows + READ_AHEAD_MOST);

    // The same image data ending after the rows, as every writer ends it: no word.
    inflatedBytes = 0;
    read = readBitmapBytes(pngWithExtraData(bitmap, 0), bitmap.geometry);
    EXPECT_EQ(read.status, BitmapStatus::Ok);
    EXPECT_EQ(read.printed, "");
    EXPECT_TRUE(read.bitmap.raster == bitmap.raster) << "other stars, without the extra data";
    EXPECT_GE(inflatedBytes, rows);

    std::vector<PngChunk> chunks;
    ASSERT_TRUE(pngChunks(file, chunks));
    ASSERT_GE(chunks.size(), 4u);
    const PngChunk& last = chunks[chunks.size() - 2];
    ASSERT_EQ(last.type, "IDAT");
    std::vector<uint8_t> damaged = file;
    damaged[last.offset + 8 + last.data.size() / 2] ^= 0x40;
    inflatedBytes = 0;
    read = readBitmapBytes(damaged, bitmap.geometry);
    EXPECT_EQ(read.status, BitmapStatus::PngCrc);
    EXPECT_EQ(read.printed,
              "Error: png IDAT chunk is damaged: its CRC does not match its content\n");
    EXPECT_LE(inflatedBytes, rows + READ_AHEAD_MOST);
}

} // namespace
