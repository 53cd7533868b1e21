// The bitmap reader on P4 files, on bytes in memory and on files: which headers it
// accepts, the exact message of each rejection, and the rows it hands on.
#include "bitmap_reading.h"
#include "pbm_fixtures.h"
#include "xy_fixtures.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace
{

TEST(ReadBitmapStream, HeaderCases)
{
    const MapGeometry geometry = bitmapGeometry(800, 400);
    for (const HeaderCase& c : headerCases()) {
        Read read = readBitmapBytes(headerCaseFile(c), geometry);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.printed, c.message) << c.name;
        if (c.status == BitmapStatus::Ok) {
            EXPECT_EQ(read.bitmap.raster, headerCaseBitmap().raster) << c.name;
        }
    }
}

TEST(ReadBitmapStream, RasterStartsRightAfterTheSizeLine)
{
    // Raster bytes that look like header text: a comment mark, line ends, digits. None of
    // them may be taken for the header, and none of the raster may be skipped.
    Bitmap bitmap = blankBitmap(400, 400);
    const std::string lookalike = "#\n\r\n400 400\n";
    std::copy(lookalike.begin(), lookalike.end(), bitmap.raster.begin());
    bitmap.raster.back() = '\n';
    for (const std::string header : {"P4\n400 400\n", "P4\r\n400 400\r\n", "P4\n#\n400 400 \n"}) {
        Read read = readBitmapBytes(p4File(bitmap, header), bitmapGeometry(400, 400));
        EXPECT_EQ(read.status, BitmapStatus::Ok) << header;
        EXPECT_EQ(read.printed, "") << header;
        EXPECT_EQ(read.bitmap.raster, bitmap.raster) << header;
    }
}

TEST(ReadBitmapStream, SquareAndTallGeometries)
{
    struct Case {
        uint32_t width;
        uint32_t height;
        std::string header;
        std::string message;
    };
    const Case cases[] = {
        {400, 400, "P4\n400 400\n", ""},
        {400, 3200, "P4\n400 3200\n", ""},
        {1200, 3200, "P4\n1200 3200\n", ""},
        {400, 3200, "P4\n3200 400\n",
         "Error: pbm file is wrong size (expected 400x3200, got 3200x400)\n"},
        {1200, 400, "P4\n1200 800\n",
         "Error: pbm file is wrong size (expected 1200x400, got 1200x800)\n"},
    };
    for (const Case& c : cases) {
        Bitmap bitmap = blankBitmap(c.width, c.height);
        setPixel(bitmap, c.width - 1, 0);
        setPixel(bitmap, 0, c.height - 1);
        Read read = readBitmapBytes(p4File(bitmap, c.header), bitmapGeometry(c.width, c.height));
        EXPECT_EQ(read.printed, c.message) << c.header;
        EXPECT_EQ(read.status == BitmapStatus::Ok, c.message.empty()) << c.header;
        if (c.message.empty()) {
            EXPECT_EQ(read.bitmap.raster, bitmap.raster) << c.header;
        }
    }
}

TEST(ReadBitmap, HeaderCasesFromFiles)
{
    TempDir dir;
    const MapGeometry geometry = bitmapGeometry(800, 400);
    for (const HeaderCase& c : headerCases()) {
        std::string path = writeBytes(dir, "case.pbm", headerCaseFile(c));
        Read read = readBitmapFile(path, geometry);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(read.printed, c.message) << c.name;
        // Whatever the file did not supply stays zero.
        std::vector<uint8_t> expected = headerCaseBitmap().raster;
        if (c.status != BitmapStatus::Ok && c.status != BitmapStatus::ShortRaster)
            expected.assign(expected.size(), 0);
        if (c.status != BitmapStatus::ShortRaster) {
            EXPECT_EQ(read.bitmap.raster, expected) << c.name;
        }
    }
}

// The raster arrives in batches of whole rows, whatever the length of the header before
// it: every pixel is handed on once and in its place.
TEST(ReadBitmap, RasterInPiecesWhateverTheHeaderLength)
{
    const MapGeometry geometry = bitmapGeometry(1200, 3200); // 480000 bytes: two pieces and more
    Bitmap bitmap = blankBitmap(1200, 3200);
    std::mt19937_64 random(11);
    std::bernoulli_distribution black(0.01);
    for (uint32_t row = 0; row < 3200; ++row)
        for (uint32_t column = 0; column < 1200; ++column)
            if (black(random))
                setPixel(bitmap, column, row);
    TempDir dir;
    for (uint32_t comment : {0u, 1u, 12u, 4077u, 4078u, 4079u, 4080u, 5000u, 8192u}) {
        std::string header = "P4\n";
        // Comment lines of up to 200 bytes, `comment` bytes before their line ends.
        uint32_t length = 0;
        for (uint32_t left = comment; left > 0; left -= length) {
            length = std::min(left, 200u);
            header += '#';
            header.append(length - 1, 'c');
            header += '\n';
        }
        header += "1200 3200\n";
        std::string path = writeBytes(dir, "pieces.pbm", p4File(bitmap, header));
        Read read = readBitmapFile(path, geometry);
        EXPECT_EQ(read.status, BitmapStatus::Ok) << header.size();
        EXPECT_EQ(read.printed, "") << header.size();
        EXPECT_EQ(read.bitmap.raster, bitmap.raster) << "header of " << header.size() << " bytes";
    }
}

TEST(ReadBitmap, FileThatCannotBeOpened)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.path("folder.pbm").c_str(), 0755), 0);
    for (const std::string& path : {dir.path("missing.pbm"), dir.path("folder.pbm")}) {
        Read read = readBitmapFile(path, bitmapGeometry(400, 400));
        EXPECT_EQ(read.status, BitmapStatus::CantOpen) << path;
        EXPECT_EQ(read.printed, "error opening " + path + " for read.\n");
    }
}

// A raster cut short is refused once the file ends, with the bytes it did hold counted;
// the rows before the cut have been handed on, none after it.
TEST(ReadBitmap, ShortRasterHandsOnOnlyWholeRows)
{
    Bitmap bitmap = blankBitmap(400, 3200);
    bitmap.raster.assign(bitmap.raster.size(), 0xFF);
    const std::vector<uint8_t> whole = p4File(bitmap);
    TempDir dir;
    // Cut inside the first row, in the first batch of rows and in a later one.
    for (uint32_t kept : {1u, 50u * 100 + 7, 50u * 3199 + 49}) {
        std::vector<uint8_t> bytes(whole.begin(), whole.end() - (160000 - kept));
        Read read = readBitmapFile(writeBytes(dir, "short.pbm", bytes), bitmapGeometry(400, 3200));
        EXPECT_EQ(read.status, BitmapStatus::ShortRaster) << kept;
        EXPECT_EQ(read.printed, "Error: pbm raster is too short (expected 160000 bytes, got " +
                                    std::to_string(kept) + ")\n");
        EXPECT_LE(read.rows, kept / 50) << kept;
        EXPECT_EQ(std::count(read.bitmap.raster.begin(), read.bitmap.raster.end(), 0xFF),
                  read.rows * 50);
    }
}

} // namespace
