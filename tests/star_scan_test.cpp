// The fast star scan against the literal one: on every raster, the same first stars in
// the same order and the same count of all stars, in whatever order the rows arrive; and
// the work it saves, counted.
#include "star_scan.h"

#include "bitmap.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace
{

struct Stars {
    std::vector<StarPixel> first; // the first `wanted`, in the import's order
    uint64_t all = 0;             // every set pixel
};

// The model: the order itself, column by column from the left, each from the bottom row
// up by stepping one row back per pixel.
Stars literalStars(const Bitmap& bitmap, uint32_t wanted)
{
    Stars stars;
    const MapGeometry& geometry = bitmap.geometry;
    for (uint32_t column = 0; column < geometry.width; ++column)
        for (uint32_t k = 0; k < geometry.height; ++k)
            if (pixelAt(bitmap, column, geometry.height - 1 - k)) {
                if (stars.first.size() < wanted)
                    stars.first.push_back({column, k});
                ++stars.all;
            }
    return stars;
}

// The orders the rows can arrive in: top row first (a P4 file), bottom row first (most
// BMP files), or shuffled by a seed.
enum class RowOrder { TopFirst, BottomFirst, Shuffled };

// Rows from the top, in `order`.
std::vector<uint32_t> rowsInOrder(uint32_t height, RowOrder order)
{
    std::vector<uint32_t> rows(height);
    std::iota(rows.begin(), rows.end(), 0u);
    if (order == RowOrder::BottomFirst)
        std::reverse(rows.begin(), rows.end());
    if (order == RowOrder::Shuffled) {
        std::mt19937_64 random(height);
        std::shuffle(rows.begin(), rows.end(), random);
    }
    return rows;
}

// The scan under test, fed every row of the raster once, in `order`.
Stars fastStars(const Bitmap& bitmap, uint32_t wanted, RowOrder order)
{
    const MapGeometry& geometry = bitmap.geometry;
    StarScan scan;
    EXPECT_TRUE(beginStarScan(scan, geometry, wanted));
    for (uint32_t rowFromTop : rowsInOrder(geometry.height, order))
        scanRow(scan, bitmap.raster.data() + pixelByte(geometry, rowFromTop, 0),
                geometry.height - 1 - rowFromTop);
    finishStarScan(scan);
    Stars stars;
    for (uint32_t i = 0; i < foundStars(scan); ++i)
        stars.first.push_back(foundStar(scan, i));
    stars.all = scan.stars;
    return stars;
}

// Compares the two scans for a spread of planet counts around the raster's star count,
// and for rows in every order.
void expectSameStars(const Bitmap& bitmap, const std::string& name)
{
    Stars all = literalStars(bitmap, UINT32_MAX);
    uint64_t count = all.all;
    std::vector<uint32_t> wanteds = {0, 1, 2, 7, 1000, 4096};
    for (uint64_t near : {count / 2, count - 1, count, count + 1, count + 5, count * 2})
        if (near <= UINT32_MAX)
            wanteds.push_back(uint32_t(near));
    std::vector<RowOrder> orders = {RowOrder::TopFirst, RowOrder::BottomFirst, RowOrder::Shuffled};
    // With a planet per star, the scan's work is ordering them: for the densest rasters,
    // two orders of the rows say all there is to say.
    if (count > 100000)
        orders.resize(2);
    for (uint32_t wanted : wanteds) {
        Stars expected = all;
        expected.first.resize(std::min<uint64_t>(wanted, all.first.size()));
        for (RowOrder order : orders) {
            Stars got = fastStars(bitmap, wanted, order);
            ASSERT_EQ(got.all, expected.all) << name << ", wanted " << wanted;
            ASSERT_EQ(got.first.size(), expected.first.size()) << name << ", wanted " << wanted;
            if (got.first == expected.first)
                continue;
            size_t i = 0;
            while (got.first[i] == expected.first[i])
                ++i;
            FAIL() << name << ", wanted " << wanted << ", order " << int(order) << ": star " << i
                   << " should be at column " << expected.first[i].column << ", row "
                   << expected.first[i].rowFromBottom << " from the bottom, not at column "
                   << got.first[i].column << ", row " << got.first[i].rowFromBottom;
        }
    }
}

TEST(StarScan, SameAsTheLiteralOrderOnRandomRasters)
{
    std::mt19937_64 random(2024);
    struct Shape {
        uint32_t width;
        uint32_t height;
        double density;
    };
    // Strides of 50, 100 and 150 bytes: rows begin inside words as well as on them. The
    // densest rasters are the smaller ones: with a planet per star, the scan's work is
    // ordering them, which says nothing more at a larger size.
    const Shape shapes[] = {
        {400, 400, 0.0002}, {400, 400, 0.003}, {400, 400, 0.005},   {400, 400, 0.5},
        {800, 400, 0.97},   {800, 400, 0.05},  {800, 400, 0.5},     {1200, 800, 0.003},
        {1200, 800, 0.05},  {1200, 400, 0.5},  {400, 3200, 0.0002}, {400, 3200, 0.003},
        {400, 3200, 0.05},  {400, 3200, 0.3},  {1200, 3200, 0.001}, {400, 800, 1.0},
    };
    for (const Shape& shape : shapes) {
        Bitmap bitmap = blankBitmap(shape.width, shape.height);
        std::bernoulli_distribution black(shape.density);
        for (uint32_t column = 0; column < shape.width; ++column)
            for (uint32_t k = 0; k < shape.height; ++k)
                if (black(random))
                    setPixel(bitmap, column, shape.height - 1 - k);
        expectSameStars(bitmap, std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                                    ", density " + std::to_string(shape.density));
    }
}

TEST(StarScan, SameAsTheLiteralOrderOnAdversarialRasters)
{
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t height;
        // Whether the pixel at `column`, `k` rows from the bottom, is set.
        bool (*black)(uint32_t column, uint32_t k, uint32_t width, uint32_t height);
    };
    const Case cases[] = {
        {"all white", 800, 400, [](uint32_t, uint32_t, uint32_t, uint32_t) { return false; }},
        {"all black", 800, 400, [](uint32_t, uint32_t, uint32_t, uint32_t) { return true; }},
        {"all black, 8 x 400 rows high", 400, 3200,
         [](uint32_t, uint32_t, uint32_t, uint32_t) { return true; }},
        {"first column full", 1200, 400,
         [](uint32_t c, uint32_t, uint32_t, uint32_t) { return c == 0; }},
        {"one middle column full", 1200, 3200,
         [](uint32_t c, uint32_t, uint32_t, uint32_t) { return c == 613; }},
        {"stars only in the last column", 1200, 3200,
         [](uint32_t c, uint32_t k, uint32_t w, uint32_t) { return c == w - 1 && k % 3 != 1; }},
        {"top row full", 1200, 400,
         [](uint32_t, uint32_t k, uint32_t, uint32_t h) { return k == h - 1; }},
        {"bottom row full", 1200, 400,
         [](uint32_t, uint32_t k, uint32_t, uint32_t) { return k == 0; }},
        // Each row down holds a band left of every band above it: the rows read first
        // keep being overtaken, the most work for the candidates.
        {"staircase to the lower left", 3200, 400,
         [](uint32_t c, uint32_t k, uint32_t, uint32_t) { return c / 8 == k; }},
        {"staircase to the lower right", 3200, 400,
         [](uint32_t c, uint32_t k, uint32_t, uint32_t h) { return c / 8 == h - 1 - k; }},
        {"dense top half, one pixel per column below", 800, 800,
         [](uint32_t c, uint32_t k, uint32_t, uint32_t h) { return k >= h / 2 || k == c % 400; }},
        {"last pixel of the raster", 400, 3200,
         [](uint32_t c, uint32_t k, uint32_t w, uint32_t) { return c == w - 1 && k == 0; }},
        {"word edges", 1200, 400,
         [](uint32_t c, uint32_t, uint32_t, uint32_t) { return c % 64 == 0 || c % 64 == 63; }},
    };
    for (const Case& c : cases) {
        Bitmap bitmap = blankBitmap(c.width, c.height);
        for (uint32_t column = 0; column < c.width; ++column)
            for (uint32_t k = 0; k < c.height; ++k)
                if (c.black(column, k, c.width, c.height))
                    setPixel(bitmap, column, c.height - 1 - k);
        expectSameStars(bitmap, c.name);
    }
}

TEST(StarScan, RowsNotFedCountAsBlank)
{
    MapGeometry geometry = bitmapGeometry(400, 400);
    std::vector<uint8_t> raster(geometry.rasterSize, 0xFF);
    StarScan scan;
    ASSERT_TRUE(beginStarScan(scan, geometry, 3));
    scanRow(scan, raster.data(), 399); // the top row only
    finishStarScan(scan);
    EXPECT_EQ(scan.stars, 400u);
    ASSERT_EQ(foundStars(scan), 3u);
    EXPECT_EQ(foundStar(scan, 0), (StarPixel{0, 399}));
    EXPECT_EQ(foundStar(scan, 1), (StarPixel{1, 399}));
    EXPECT_EQ(foundStar(scan, 2), (StarPixel{2, 399}));
}

// Once the first stars are known, the rest of each row lies beyond them and is only
// counted, a word at a time: on an all-black map with few planets, one byte a row is
// looked at pixel by pixel, not every byte of it (which is what the import's speed on
// such a map rests on).
TEST(StarScan, TheRestOfARowIsOnlyCounted)
{
    MapGeometry geometry = bitmapGeometry(3200, 800);
    std::vector<uint8_t> raster(geometry.rasterSize, 0xFF);
    for (RowOrder order : {RowOrder::TopFirst, RowOrder::BottomFirst, RowOrder::Shuffled}) {
        for (uint32_t wanted : {1u, 3u, 100u}) {
            StarScan scan;
            ASSERT_TRUE(beginStarScan(scan, geometry, wanted));
            for (uint32_t rowFromTop : rowsInOrder(geometry.height, order))
                scanRow(scan, raster.data() + pixelByte(geometry, rowFromTop, 0),
                        geometry.height - 1 - rowFromTop);
            EXPECT_EQ(scan.stars, uint64_t(3200) * 800) << int(order) << ", " << wanted;
            // The first stars all lie in column 0: past the first rows, a row costs at
            // most its first byte. Every byte of every row would be 400 times as many.
            EXPECT_LE(scan.bytesExamined, 2 * geometry.height + wanted)
                << int(order) << ", " << wanted;
        }
    }
}

TEST(StarScan, CountSetBitsAtAnyAlignment)
{
    std::mt19937_64 random(5);
    std::vector<uint8_t> bytes(1000);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    for (uint64_t start : {0u, 1u, 3u, 7u, 8u, 13u})
        for (uint64_t size : {0u, 1u, 7u, 8u, 9u, 63u, 248u, 249u, 255u, 256u, 257u, 900u}) {
            uint64_t expected = 0;
            for (uint64_t i = start; i < start + size; ++i)
                for (int bit = 0; bit < 8; ++bit)
                    expected += (bytes[i] >> bit) & 1;
            EXPECT_EQ(countSetBits(bytes.data() + start, size), expected)
                << "start " << start << ", size " << size;
            EXPECT_EQ(countSetBitsPortable(bytes.data() + start, size), expected)
                << "start " << start << ", size " << size;
        }
}

} // namespace
