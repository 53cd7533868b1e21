// The tests' bitmap model itself, and pbmpixel, the demo's editor built on it: the P4
// file it writes and the forms it reads or refuses, and pbmpixel's edits, byte for byte.
#include "bitmap.h"
#include "xy_fixtures.h"

#include <gtest/gtest.h>

#ifndef PBMPIXEL_BUILT
#error "PBMPIXEL_BUILT must name the built pbmpixel"
#endif

namespace
{

using Bytes = std::vector<uint8_t>;

// Pixels at the edges of every byte and of the bitmap.
Bitmap edgePixels(uint32_t width, uint32_t height)
{
    // Every pixel of row 0 is set, and in the other rows the first and last pixel of each byte and
    // the last column; for width 9 that is columns 0, 7 and 8, so the second byte holds a single
    // pixel in its high bit followed by seven bits past the width.
    Bitmap bitmap = blankBitmap(width, height);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t column = 0; column < width; ++column)
            if (column % 8 == 0 || column % 8 == 7 || column == width - 1 || row == 0)
                setPixel(bitmap, column, row);
    return bitmap;
}

TEST(Bitmap, P4FileHoldsTheRowsTopFirstLeftmostPixelInTheHighBit)
{
    Bitmap bitmap = blankBitmap(12, 2);
    setPixel(bitmap, 0, 0);
    setPixel(bitmap, 9, 0);
    setPixel(bitmap, 11, 1);
    // With 12 pixels a row takes 2 bytes, and row 0 comes first: 0x80 is column 0 and 0x40 is
    // column 9, the second pixel of the second byte. Row 1 follows as 0x00 then 0x10, which is
    // column 11, and the last 4 bits of each row stay zero.
    EXPECT_EQ(p4File(bitmap),
              (Bytes{'P', '4', '\n', '1', '2', ' ', '2', '\n', 0x80, 0x40, 0x00, 0x10}));
    // blackPixels goes row by row from row 0, left to right within a row.
    EXPECT_EQ(blackPixels(bitmap), (std::vector<Pixel>{{0, 0}, {9, 0}, {11, 1}}));
    clearPixel(bitmap, 9, 0);
    EXPECT_FALSE(pixelAt(bitmap, 9, 0));
    EXPECT_TRUE(pixelAt(bitmap, 0, 0));
}

TEST(Bitmap, ReadP4GivesBackWhatP4FileWrote)
{
    // Width 1 is shorter than a byte, 7 ends one bit short of it, 8 fills it exactly, 9 spills one
    // bit into a second byte, and 400 takes 50 whole bytes.
    for (uint32_t width : {1u, 7u, 8u, 9u, 400u}) {
        Bitmap written = edgePixels(width, 3);
        Bitmap read;
        ASSERT_TRUE(readP4(p4File(written), read)) << width;
        EXPECT_EQ(read.geometry.width, width);
        EXPECT_EQ(read.geometry.height, 3u);
        EXPECT_EQ(read.raster, written.raster) << width;
    }
}

TEST(Bitmap, ReadP4TakesOnlyTheFormSkydumpWrites)
{
    const Bitmap bitmap = edgePixels(16, 2);
    // 16 pixels make 2 bytes a row, and there are 2 rows.
    const Bytes raster = bitmap.raster; // 4 bytes
    struct Case {
        const char* header;
        int64_t rasterChange; // bytes added to (> 0) or cut from (< 0) the raster
        bool read;
    };
    // Only "P4\n", a plain decimal width, one space, the height and "\n" is read. A raster short
    // by even one byte is refused, but bytes after the raster are accepted.
    const Case cases[] = {
        {"P4\n16 2\n", 0, true},
        {"P4\n16 2\n", 3, true}, // bytes after the raster, as the import ignores them
        {"P4\n16 2\n", -1, false},
        {"P4\n16 2\n", -4, false},
        {"P4\n016 2\n", 0, false},
        {"P4\n+16 2\n", 0, false},
        {"P4\n16  2\n", 0, false},
        {"P4\n16 2 \n", 0, false},
        {"P4\r\n16 2\r\n", 0, false},
        {"P4\n# comment\n16 2\n", 0, false},
        {"P4 16 2\n", 0, false},
        {"P1\n16 2\n", 0, false},
        {"P4\n16 2", -4, false},
        {"P4\n4294967296 2\n", 0, false},
        {"P4\n4294967295 4294967295\n", 0, false},
        {"", -4, false},
    };
    for (const Case& c : cases) {
        Bytes bytes = p4File(bitmap, c.header);
        // A cut of 4 takes away the whole raster, so the "" case leaves no bytes at all.
        if (c.rasterChange < 0)
            bytes.resize(bytes.size() - size_t(-c.rasterChange));
        else
            bytes.insert(bytes.end(), size_t(c.rasterChange), 0xFF);
        Bitmap read;
        EXPECT_EQ(readP4(bytes, read), c.read) << c.header << ", " << c.rasterChange;
        // Checking the raster shows that the 0xFF bytes added after it never reach it.
        if (c.read) {
            EXPECT_EQ(read.raster, raster) << c.header;
        }
    }
}

// Runs pbmpixel with `args`.
ToolRun runPbmpixel(const std::vector<std::string>& args)
{
    // The tool's own path goes first, as argv[0].
    std::vector<std::string> argv = {PBMPIXEL_BUILT};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

TEST(Pbmpixel, ListsSetsAndClearsPixels)
{
    TempDir dir;
    Bitmap bitmap = blankBitmap(400, 400);
    // Column 399 is the last bit of row 0's fiftieth byte, and column 0 of row 399 is the first
    // bit of the last row.
    setPixel(bitmap, 399, 0);
    setPixel(bitmap, 5, 7);
    setPixel(bitmap, 0, 399);
    std::string path = writeBytes(dir, "map.pbm", p4File(bitmap));

    ToolRun list = runPbmpixel({"list", path});
    EXPECT_EQ(list.status, 0);
    // Each line is "column row", in the order the pixels lie in the file, from the top row down.
    EXPECT_EQ(list.out, "399 0\n5 7\n0 399\n");
    EXPECT_EQ(list.err, "");

    ToolRun set = runPbmpixel({"set", path, "8", "7"});
    EXPECT_EQ(set.status, 0) << set.err;
    setPixel(bitmap, 8, 7);
    // The edited file must equal the model's P4 output byte for byte, header included.
    EXPECT_EQ(fileBytes(path), p4File(bitmap));

    ToolRun clear = runPbmpixel({"clear", path, "5", "7"});
    EXPECT_EQ(clear.status, 0) << clear.err;
    clearPixel(bitmap, 5, 7);
    EXPECT_EQ(fileBytes(path), p4File(bitmap));
}

TEST(Pbmpixel, RefusesWhatItCannotDo)
{
    TempDir dir;
    const Bytes map = p4File(blankBitmap(400, 400));
    std::string path = writeBytes(dir, "map.pbm", map);
    // One byte short of a complete raster.
    Bytes cut(map.begin(), map.end() - 1);
    std::string shortPath = writeBytes(dir, "short.pbm", cut);
    const std::string usage = "usage: pbmpixel list FILE.pbm\n"
                              "       pbmpixel set|clear FILE.pbm COLUMN ROW\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Wrong arguments end with status 2 and the usage text. A pixel outside the bitmap, a short
    // file or a missing file ends with status 1 and its own message. Coordinates run from 0 to
    // 399, so 400 is outside.
    const Case cases[] = {
        {{"list"}, 2, usage},
        {{"list", path, "extra"}, 2, usage},
        {{"set", path, "1"}, 2, usage},
        {{"flip", path, "1", "1"}, 2, usage},
        {{"set", path, "400", "0"}, 1, "pbmpixel: pixel 400 0 is outside the 400 x 400 bitmap\n"},
        {{"clear", path, "0", "400"}, 1, "pbmpixel: pixel 0 400 is outside the 400 x 400 bitmap\n"},
        {{"list", shortPath}, 1, "pbmpixel: " + shortPath + " is not a complete raw PBM\n"},
        {{"list", dir.path("missing.pbm")},
         1,
         "pbmpixel: " + dir.path("missing.pbm") + " is not a complete raw PBM\n"},
    };
    for (const Case& c : cases) {
        ToolRun run = runPbmpixel(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        EXPECT_EQ(run.out, "") << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
        // A refused run must leave both files byte for byte as they were.
        EXPECT_EQ(fileBytes(path), map) << c.args[0];
        EXPECT_EQ(fileBytes(shortPath), cut) << c.args[0];
    }
}

} // namespace
