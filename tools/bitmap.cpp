/*
 * Builds, edits and parses the in-memory 1-bit bitmap and its P4 file. bitmapGeometry derives the
 * stride and raster size that every other function relies on, and blankBitmap allocates that many
 * zero bytes. setPixel, clearPixel and pixelAt reach a pixel only through pixelByte and pixelMask.
 * readP4 parses the header with readByte and readNumber, then copies exactly the raster's bytes.
 */
#include "bitmap.h"

#include <cassert>

namespace
{

uint64_t strideOf(uint32_t width)
{
    // Rounds up to whole bytes: width 9 gives (9 + 7) / 8 = 2 bytes a row, and width 0 gives 0.
    return (uint64_t(width) + 7) / 8;
}

// A decimal number of up to 10 digits at `at`, below 2^32; `at` moves past it.
bool readNumber(const std::vector<uint8_t>& bytes, size_t& at, uint32_t& value)
{
    uint64_t number = 0;
    size_t start = at;
    // At most 10 digits are taken, and 9999999999 cannot overflow 64 bits; an 11th digit stays
    // unread, so the next readByte fails on it.
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - start < 10; ++at)
        number = number * 10 + uint64_t(bytes[at] - '0');
    // No digit at all, or a value such as 4294967296, is refused; `at` has still moved, but every
    // caller then gives up.
    if (at == start || number > UINT32_MAX)
        return false;
    value = uint32_t(number);
    return true;
}

bool readByte(const std::vector<uint8_t>& bytes, size_t& at, char expected)
{
    if (at >= bytes.size() || bytes[at] != uint8_t(expected))
        return false;
    ++at;
    return true;
}

} // namespace

MapGeometry bitmapGeometry(uint32_t width, uint32_t height)
{
    uint64_t rasterSize = strideOf(width) * height;
    // The product is taken in 64 bits, so a raster too large for 32 bits is caught here rather
    // than wrapping.
    assert(rasterSize <= UINT32_MAX);
    return MapGeometry{width, height, uint32_t(strideOf(width)), uint32_t(rasterSize)};
}

Bitmap blankBitmap(uint32_t width, uint32_t height)
{
    Bitmap bitmap{bitmapGeometry(width, height), {}};
    bitmap.raster.assign(bitmap.geometry.rasterSize, 0);
    return bitmap;
}

Bitmap bitmapWith(uint32_t width, uint32_t height, const std::vector<Pixel>& black)
{
    Bitmap bitmap = blankBitmap(width, height);
    for (const Pixel& pixel : black)
        setPixel(bitmap, pixel.column, pixel.row);
    return bitmap;
}

void setPixel(Bitmap& bitmap, uint32_t column, uint32_t row)
{
    assert(column < bitmap.geometry.width && row < bitmap.geometry.height);
    // The assert holds only in debug builds; at() still refuses an index past the raster.
    bitmap.raster.at(pixelByte(bitmap.geometry, row, column)) |= pixelMask(column);
}

void clearPixel(Bitmap& bitmap, uint32_t column, uint32_t row)
{
    assert(column < bitmap.geometry.width && row < bitmap.geometry.height);
    bitmap.raster.at(pixelByte(bitmap.geometry, row, column)) &= uint8_t(~pixelMask(column));
}

bool pixelAt(const Bitmap& bitmap, uint32_t column, uint32_t row)
{
    assert(column < bitmap.geometry.width && row < bitmap.geometry.height);
    return (bitmap.raster.at(pixelByte(bitmap.geometry, row, column)) & pixelMask(column)) != 0;
}

std::vector<Pixel> blackPixels(const Bitmap& bitmap)
{
    std::vector<Pixel> black;
    // Rows outermost, so the pixels come out sorted as Pixel's operator< orders them.
    for (uint32_t row = 0; row < bitmap.geometry.height; ++row)
        for (uint32_t column = 0; column < bitmap.geometry.width; ++column)
            if (pixelAt(bitmap, column, row))
                black.push_back({column, row});
    return black;
}

std::string p4Header(uint32_t width, uint32_t height)
{
    return "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
}

std::vector<uint8_t> p4File(const Bitmap& bitmap, const std::string& header)
{
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), bitmap.raster.begin(), bitmap.raster.end());
    return bytes;
}

std::vector<uint8_t> p4File(const Bitmap& bitmap)
{
    return p4File(bitmap, p4Header(bitmap.geometry.width, bitmap.geometry.height));
}

bool readP4(const std::vector<uint8_t>& bytes, Bitmap& bitmap)
{
    size_t at = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!readByte(bytes, at, 'P') || !readByte(bytes, at, '4') || !readByte(bytes, at, '\n') ||
        !readNumber(bytes, at, width) || !readByte(bytes, at, ' ') ||
        !readNumber(bytes, at, height) || !readByte(bytes, at, '\n'))
        return false;
    // Leading zeros would pass the reading above; the header must be the one written.
    const std::string header = p4Header(width, height);
    // "P4\n007 3\n" reads as width 7, but the written header "P4\n7 3\n" is two bytes shorter, so
    // it is refused.
    if (at != header.size())
        return false;
    uint64_t rasterSize = strideOf(width) * height;
    // Checked before bitmapGeometry's assert; `at` never exceeds the size, so the subtraction
    // cannot wrap. A 9 x 3 bitmap needs 6 raster bytes.
    if (rasterSize > UINT32_MAX || bytes.size() - at < rasterSize)
        return false;
    bitmap.geometry = bitmapGeometry(width, height);
    bitmap.raster.assign(bytes.begin() + std::ptrdiff_t(at),
                         bytes.begin() + std::ptrdiff_t(at + rasterSize));
    return true;
}
