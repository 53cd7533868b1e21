// The PNG that skydump writes, taken apart by the test code itself: its chunks and their
// CRCs, its header and palette, and its image data inflated by zlib, which must give
// exactly the rows of the raster, each after a zero filter byte, whatever the runs of
// zero bytes between the planets (the writer codes them as matches of at most 258 bytes,
// so the lengths around its multiples matter). And read back by
// libpng, through the import's reader: exactly the planets' pixels, without a word.
#include "bitmap_reading.h"
#include "formats/png_format.h"
#include "png_fixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace
{

struct Encoded {
    std::vector<uint8_t> bytes;
    bool ok = false;
};

Encoded encode(const Bitmap& bitmap)
{
    Encoded encoded;
    PngBytes png{};
    uint64_t wanted = 0;
    encoded.ok = encodePng(bitmap.geometry, bitmap.raster.data(), png, wanted);
    EXPECT_EQ(wanted, 0u);
    if (encoded.ok)
        encoded.bytes.assign(png.data, png.data + png.size);
    freePngBytes(png);
    EXPECT_EQ(png.data, nullptr);
    return encoded;
}

// Every check of one written file against the bitmap it was written for.
void expectPngOf(const Bitmap& bitmap, const std::vector<uint8_t>& bytes, const std::string& what)
{
    EXPECT_EQ(skydumpPngMismatch(bytes, bitmap), "") << what;
    Read read = readBitmapBytes(bytes, bitmap.geometry);
    EXPECT_EQ(read.status, BitmapStatus::Ok) << what;
    EXPECT_EQ(read.printed, "") << what;
    EXPECT_TRUE(read.bitmap.raster == bitmap.raster) << what << ": libpng reads other pixels";
}

// A bitmap with set bytes whose runs of zero bytes between them, counted in the filtered
// rows (the filter bytes are zeros too), are `runs`.
Bitmap bitmapWithZeroRuns(uint32_t width, uint32_t height, const std::vector<uint64_t>& runs)
{
    Bitmap bitmap = blankBitmap(width, height);
    const uint64_t rowLength = uint64_t(bitmap.geometry.stride) + 1;
    uint64_t at = 1; // the first byte of the first row, after its filter byte
    for (size_t i = 0;; ++i) {
        if (at % rowLength == 0)
            ++at; // a filter byte cannot hold a pixel: the run grows by one
        if (at / rowLength >= height)
            break;
        uint32_t row = uint32_t(at / rowLength);
        uint32_t byte = uint32_t(at % rowLength - 1);
        bitmap.raster[pixelByte(bitmap.geometry, row, 0) + byte] = 0x81;
        if (i == runs.size())
            break;
        at += runs[i] + 1;
    }
    return bitmap;
}

// `count` black pixels at random places.
Bitmap scatteredBitmap(uint32_t width, uint32_t height, uint32_t count, uint64_t seed)
{
    Bitmap bitmap = blankBitmap(width, height);
    std::mt19937_64 random(seed);
    for (uint32_t i = 0; i < count; ++i)
        setPixel(bitmap, uint32_t(random() % width), uint32_t(random() % height));
    return bitmap;
}

Bitmap randomBitmap(uint32_t width, uint32_t height, double density, uint64_t seed)
{
    Bitmap bitmap = blankBitmap(width, height);
    std::mt19937_64 random(seed);
    std::bernoulli_distribution black(density);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t column = 0; column < width; ++column)
            if (black(random))
                setPixel(bitmap, column, row);
    return bitmap;
}

TEST(EncodePng, GivesExactlyTheRasterInEveryShape)
{
    const uint64_t MB = 1 << 20;
    struct Case {
        std::string name;
        Bitmap bitmap;
    };
    Bitmap full = blankBitmap(400, 400);
    full.raster.assign(full.raster.size(), 0xFF);
    const Case cases[] = {
        {"blank", blankBitmap(400, 400)},
        {"every pixel black", full},
        {"the first and the last pixel", bitmapWith(400, 400, {{0, 0}, {399, 399}})},
        {"scattered planets", scatteredBitmap(1200, 800, 500, 1)},
        {"noise, one pixel in ten", randomBitmap(1200, 3200, 0.1, 2)},
        // A run is a literal zero and matches of 3 to 258 bytes: 1 to 4 zeros, and one or
        // two more than a multiple of 258 (no match is 1 or 2 long), either side.
        {"runs either side of the match lengths",
         bitmapWithZeroRuns(
             12000, 800,
             {1,    2,    3,     4,          5,      257,        258,
              259,  260,  261,   262,        515,    516,        517,
              518,  519,  520,   774,        775,    776,        777,
              4096, 8192, 12289, MB / 2 - 1, MB / 2, MB / 2 + 1, 3 * MB / 2 + 4096 * 3 + 17})},
        {"a wide map of 40 planets", scatteredBitmap(120400, 3200, 40, 3)},
    };
    for (const Case& c : cases) {
        Encoded encoded = encode(c.bitmap);
        ASSERT_TRUE(encoded.ok) << c.name;
        expectPngOf(c.bitmap, encoded.bytes, c.name);
    }
}

TEST(EncodePng, RandomRastersWithRunsOfEveryLength)
{
    std::mt19937_64 random(77);
    for (int round = 0; round < 12; ++round) {
        // Gaps from a byte to a few megabytes, from an exponential spread of lengths.
        std::vector<uint64_t> runs;
        for (int i = 0; i < 60; ++i)
            runs.push_back(uint64_t(std::exp2(std::uniform_real_distribution<>(0, 22)(random))));
        uint32_t width = 400 * (1 + uint32_t(random() % 60));
        uint32_t height = 400 * (1 + uint32_t(random() % 8));
        Bitmap bitmap = bitmapWithZeroRuns(width, height, runs);
        std::string what = "round " + std::to_string(round) + ", " + std::to_string(width) + " x " +
                           std::to_string(height);
        Encoded encoded = encode(bitmap);
        ASSERT_TRUE(encoded.ok) << what;
        expectPngOf(bitmap, encoded.bytes, what);
    }
}

TEST(EncodePng, TheSameRasterGivesTheSameBytes)
{
    const Bitmap bitmap = scatteredBitmap(40000, 1200, 1000, 4);
    Encoded first = encode(bitmap);
    Encoded second = encode(bitmap);
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_TRUE(first.bytes == second.bytes);
}

// The stress map of the benchmark in small: 40 planets on a map of 48 MB of raster. Its
// runs of zeros are written at close to the best deflate can do (a byte for about a
// thousand zeros), not as the megabytes of a PNG written naively.
TEST(EncodePng, AMostlyEmptyMapIsSmall)
{
    const Bitmap bitmap = scatteredBitmap(120400, 3200, 40, 5);
    Encoded encoded = encode(bitmap);
    ASSERT_TRUE(encoded.ok);
    EXPECT_LT(encoded.bytes.size(), bitmap.raster.size() / 900) << encoded.bytes.size();
}

TEST(EncodePng, TheNameEndsInPngInAnyCase)
{
    const std::pair<const char*, bool> names[] = {
        {"map.png", true},   {"MAP.PNG", true},      {"map.Png", true}, {"a.bmp.png", true},
        {".png", true},      {"map.png.pbm", false}, {"mappng", false}, {"map.pn", false},
        {"map.pngx", false}, {"map.bmp", false},     {"png", false},    {"", false},
    };
    for (const auto& [name, isPng] : names)
        EXPECT_EQ(isPngName(name), isPng) << name;
}

// The depth of a Huffman code of `counts` with no limit on its length: the two lightest
// nodes joined, again and again, the earlier of equal weights first.
uint32_t unlimitedDepth(const std::vector<uint64_t>& counts)
{
    struct Node {
        uint64_t weight;
        uint32_t depth;
    };
    std::vector<Node> nodes;
    for (uint64_t count : counts)
        if (count != 0)
            nodes.push_back({count, 0});
    while (nodes.size() > 1) {
        std::stable_sort(nodes.begin(), nodes.end(),
                         [](const Node& a, const Node& b) { return a.weight < b.weight; });
        Node joined{nodes[0].weight + nodes[1].weight,
                    std::max(nodes[0].depth, nodes[1].depth) + 1};
        nodes.erase(nodes.begin(), nodes.begin() + 2);
        nodes.push_back(joined);
    }
    return nodes.empty() ? 0 : nodes[0].depth;
}

// A map of one row whose bytes 1, 2, ... occur `counts[0]`, `counts[1]`, ... times, none
// of them zero: with its filter byte (a literal 0) and the end of the block, the deflate
// data's symbols are counted 1, 1 and then `counts`.
Bitmap bitmapOfCounts(const std::vector<uint64_t>& counts)
{
    uint64_t bytes = 0;
    for (uint64_t count : counts)
        bytes += count;
    Bitmap bitmap = blankBitmap(uint32_t(8 * bytes), 1);
    uint64_t at = 0;
    for (size_t value = 0; value < counts.size(); ++value)
        for (uint64_t i = 0; i < counts[value]; ++i)
            bitmap.raster[at++] = uint8_t(value + 1);
    return bitmap;
}

// The symbol counts of the deflate data of bitmapOfCounts(counts).
std::vector<uint64_t> symbolCounts(const std::vector<uint64_t>& counts)
{
    std::vector<uint64_t> symbols = {1, 1};
    symbols.insert(symbols.end(), counts.begin(), counts.end());
    return symbols;
}

// Histograms of the bytes whose Huffman code would be longer than deflate's 15 bits, so
// that the writer must limit it: counts that complete a Fibonacci chain with the filter
// byte's and the end of the block's (18 to 24 bits), and powers of two (16 to 20 bits).
// Each written, inflated by zlib and read by libpng, must give the raster.
TEST(EncodePng, CodesLongerThanDeflateAllowsAreLimited)
{
    for (uint32_t depth = 18; depth <= 24; ++depth) {
        std::vector<uint64_t> counts;
        uint64_t previous = 1;
        uint64_t current = 2;
        for (uint32_t symbol = 2; symbol <= depth; ++symbol) {
            counts.push_back(current);
            uint64_t next = previous + current;
            previous = current;
            current = next;
        }
        std::string what = "Fibonacci counts, " + std::to_string(depth) + " bits";
        ASSERT_EQ(unlimitedDepth(symbolCounts(counts)), depth) << what;
        Bitmap bitmap = bitmapOfCounts(counts);
        Encoded encoded = encode(bitmap);
        ASSERT_TRUE(encoded.ok) << what;
        expectPngOf(bitmap, encoded.bytes, what);
    }
    for (uint32_t depth = 16; depth <= 20; ++depth) {
        std::vector<uint64_t> counts;
        for (uint32_t power = 1; power < depth; ++power)
            counts.push_back(uint64_t(1) << power);
        std::string what = "powers of two, " + std::to_string(depth) + " bits";
        ASSERT_EQ(unlimitedDepth(symbolCounts(counts)), depth) << what;
        Bitmap bitmap = bitmapOfCounts(counts);
        Encoded encoded = encode(bitmap);
        ASSERT_TRUE(encoded.ok) << what;
        expectPngOf(bitmap, encoded.bytes, what);
    }
}

// A histogram whose code lengths, as the block's header stores them, need a code-length
// code deeper than its 7 bits: each of the 257 literal symbols (every byte, the end of
// the block) counted 2^(15 - length) times, so that Huffman's code gives it exactly that
// length, with as many symbols of each length as `PER_LENGTH` says. Those counts of the
// code lengths (and the distance code's one length of 1) need a code 10 bits deep.
TEST(EncodePng, CodeLengthCodeLongerThanSevenBitsIsLimited)
{
    // How many symbols have each code length, 1 to 15.
    const uint32_t PER_LENGTH[16] = {0, 0, 1, 1, 0, 1, 0, 59, 1, 54, 9, 4, 21, 44, 10, 52};
    std::vector<uint64_t> lengthCounts(PER_LENGTH + 1, PER_LENGTH + 16);
    lengthCounts[0] += 1; // the distance code
    const uint32_t depth = unlimitedDepth(lengthCounts);
    ASSERT_GT(depth, 7u);
    // The lengths in symbol order, no length twice in a row (four in a row the header
    // would store as a repeat, another symbol of the code-length code): byte 0, the filter byte, is
    // counted once, as is the end of the block, so both are 15 bits long; the rest, the most
    // frequent length first that is not the previous one.
    uint32_t left[16];
    std::copy(PER_LENGTH, PER_LENGTH + 16, left);
    left[15] -= 2;
    std::vector<uint32_t> lengths = {15};
    for (uint32_t symbol = 1; symbol < 256; ++symbol) {
        uint32_t best = 0;
        for (uint32_t length = 1; length <= 15; ++length)
            if (left[length] > left[best] && length != lengths.back())
                best = length;
        ASSERT_NE(best, 0u) << "no length left for byte " << symbol;
        --left[best];
        lengths.push_back(best);
    }
    std::vector<uint64_t> counts;
    uint64_t kraft = 2; // the filter byte's share, and the end of the block's
    for (uint32_t symbol = 1; symbol < 256; ++symbol) {
        counts.push_back(uint64_t(1) << (15 - lengths[symbol]));
        kraft += uint64_t(1) << (15 - lengths[symbol]);
    }
    ASSERT_EQ(kraft, uint64_t(1) << 15) << "the lengths are not a complete code";
    EXPECT_EQ(std::count(left, left + 16, 0u), 16) << "lengths left over";
    Bitmap bitmap = bitmapOfCounts(counts);
    Encoded encoded = encode(bitmap);
    ASSERT_TRUE(encoded.ok);
    expectPngOf(bitmap, encoded.bytes, "code lengths " + std::to_string(depth) + " bits deep");
}

} // namespace
