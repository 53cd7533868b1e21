/*
 * Runs the bitmap reader over bytes in memory or a file path and gathers its status, printed text
 * and rows into a Read. Both entry points open the input with printing captured, then readRows
 * pulls rows until the map's height or the first non-Ok status, and each row lands in a blank
 * bitmap; the input is then released, and its buffer and stream pointers are expected cleared.
 */
#include "bitmap_reading.h"

#include "xy_fixtures.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

// Reads every row of an opened bitmap into `read`, each at its place in the raster.
// Releases the input.
void readRows(BitmapInput& input, const MapGeometry& geometry, Read& read)
{
    read.bitmap = blankBitmap(geometry.width, geometry.height);
    // Marks the rows already handed on. A row number at or past the height, or a repeated one,
    // fails the test and ends the reading there, because an ASSERT returns from the function.
    std::vector<bool> seen(geometry.height, false);
    for (uint32_t i = 0; read.status == BitmapStatus::Ok && i < geometry.height; ++i) {
        RasterRow row{};
        read.printed += printedBy([&] { read.status = readRow(input, row); });
        if (read.status != BitmapStatus::Ok)
            break;
        ASSERT_LT(row.rowFromBottom, geometry.height);
        ASSERT_FALSE(seen[row.rowFromBottom]) << "row " << row.rowFromBottom << " came twice";
        seen[row.rowFromBottom] = true;
        // Rows come numbered from the bottom: with height 400, row 0 from the bottom goes to row
        // 399 of the raster.
        uint32_t rowFromTop = geometry.height - 1 - row.rowFromBottom;
        std::copy(row.bits, row.bits + geometry.stride,
                  read.bitmap.raster.begin() + pixelByte(geometry, rowFromTop, 0));
        ++read.rows;
    }
}

} // namespace

Read readBitmapBytes(std::vector<uint8_t> bytes, const MapGeometry& geometry)
{
    Read read;
    uint8_t none = 0;
    // When `bytes` is empty, a single local byte is passed so the stream never gets a null buffer;
    // size 0 still leaves the stream empty.
    std::FILE* stream = fmemopen(bytes.empty() ? &none : bytes.data(), bytes.size(), "rb");
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
        return read;
    BitmapInput input{};
    read.printed = printedBy([&] { read.status = openBitmapStream(stream, geometry, input); });
    readRows(input, geometry, read);
    releaseBitmap(input);
    EXPECT_EQ(input.buffer, nullptr);
    EXPECT_EQ(input.stream, nullptr);
    return read;
}

Read readBitmapFile(const std::string& path, const MapGeometry& geometry)
{
    Read read;
    BitmapInput input{};
    read.printed = printedBy([&] { read.status = openBitmap(path.c_str(), geometry, input); });
    EXPECT_NE(input.buffer, nullptr) << "the buffer is taken before the file is opened";
    if (read.status != BitmapStatus::CantOpen && read.status != BitmapStatus::NoMemory) {
        EXPECT_NE(input.stream, nullptr) << path;
    }
    readRows(input, geometry, read);
    releaseBitmap(input);
    EXPECT_EQ(input.buffer, nullptr);
    EXPECT_EQ(input.stream, nullptr);
    return read;
}
