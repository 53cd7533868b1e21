#include "bitmap_input.h"

#include "formats/format_name.h"
#include "formats/pbm.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace
{

// Whole rows of `rowBytes` in one batch: as many as fit RASTER_PIECE, at least one.
uint64_t batchRows(uint64_t rowBytes)
{
    return std::max<uint64_t>(1, RASTER_PIECE / rowBytes);
}

// Makes the buffer hold a batch of rows of `rowBytes`. False, with the message, when the
// memory cannot be had.
bool takeBuffer(BitmapInput& input, uint64_t rowBytes)
{
    uint64_t size = batchRows(rowBytes) * rowBytes;
    if (input.buffer != nullptr && input.bufferSize >= size)
        return true;
    std::free(input.buffer);
    input.buffer = size <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(size_t(size))) : nullptr;
    input.bufferSize = input.buffer != nullptr ? size : 0;
    if (input.buffer == nullptr) {
        std::printf("Error: not enough memory to read the bitmap (%llu bytes).\n",
                    static_cast<unsigned long long>(size));
        return false;
    }
    return true;
}

// A BMP's header, then the buffers its rows need.
BitmapStatus readBmp(BitmapInput& input)
{
    input.isBmp = true;
    BitmapStatus status = readBmpHeader(input.stream, input.geometry, input.bmp);
    if (status != BitmapStatus::Ok)
        return status;
    input.fileRowBytes = input.bmp.rowBytes;
    input.bottomUp = input.bmp.bottomUp;
    if (!takeBuffer(input, input.fileRowBytes))
        return BitmapStatus::NoMemory;
    if (input.bmp.rowsAreStars)
        return BitmapStatus::Ok;
    input.stars = static_cast<uint8_t*>(std::malloc(input.geometry.stride));
    if (input.stars == nullptr) {
        std::printf("Error: not enough memory to read the bitmap (%u bytes).\n",
                    input.geometry.stride);
        return BitmapStatus::NoMemory;
    }
    return BitmapStatus::Ok;
}

// Tells the format by the first bytes: "BM" is a BMP, 0x89 a PNG, whose reader checks
// the rest of its signature; anything else goes to the P4 reader as it is. A "B"
// without its "M" cannot begin "P4" either.
BitmapStatus readHeader(BitmapInput& input)
{
    // A second byte is taken only after a 'B': a P4's first byte alone can be put back.
    int first = std::getc(input.stream);
    uint8_t bytes[2] = {uint8_t(first), 0};
    uint32_t size = first == EOF ? 0 : 1;
    if (first == 'B') {
        int second = std::getc(input.stream);
        bytes[1] = uint8_t(second);
        size = second == EOF ? 1 : 2;
    }
    switch (bitmapFormatOf(bytes, size)) {
    case BitmapFormat::Bmp:
        return readBmp(input);
    case BitmapFormat::Png:
        input.isPng = true;
        return openPngReader(input.stream, input.geometry, input.png);
    case BitmapFormat::P4:
    case BitmapFormat::None:
        break;
    }
    if (first == 'B')
        return refuseNotP4();
    if (first != EOF)
        std::ungetc(first, input.stream);
    BitmapStatus status = readPbmHeader(input.stream, input.geometry);
    if (status != BitmapStatus::Ok)
        return status;
    input.fileRowBytes = input.geometry.stride;
    input.bottomUp = false;
    return BitmapStatus::Ok;
}

// Reads the next batch of whole rows. A file that ends first gets its message.
BitmapStatus readBatch(BitmapInput& input)
{
    uint64_t rows =
        std::min<uint64_t>(batchRows(input.fileRowBytes), input.geometry.height - input.rowsRead);
    uint64_t want = rows * input.fileRowBytes;
    size_t got = std::fread(input.buffer, 1, size_t(want), input.stream);
    if (got < want) {
        uint64_t total = input.rowsRead * input.fileRowBytes + got;
        if (input.isBmp) {
            std::printf("Error: bmp pixels are cut short (expected %llu bytes, got %llu)\n",
                        static_cast<unsigned long long>(input.fileRowBytes * input.geometry.height),
                        static_cast<unsigned long long>(total));
            return BitmapStatus::BmpShortPixels;
        }
        // rasterSize fits in 32 bits, so does every count of its bytes.
        std::printf("Error: pbm raster is too short (expected %u bytes, got %u)\n",
                    input.geometry.rasterSize, uint32_t(total));
        return BitmapStatus::ShortRaster;
    }
    input.rowsRead += uint32_t(rows);
    input.batch = input.buffer;
    return BitmapStatus::Ok;
}

// After the last row of a bitmap read without a fault, the count of its pixels that are
// neither black nor white, if there are any.
void warnOfMidtones(const BitmapInput& input, BitmapStatus status)
{
    if (status == BitmapStatus::Ok && input.rowsGiven == input.geometry.height &&
        input.midtones > 0)
        std::printf("Warning: %llu pixels of the bitmap are neither black nor white; those "
                    "darker than mid-grey were taken as stars\n",
                    static_cast<unsigned long long>(input.midtones));
}

} // namespace

BitmapStatus openBitmapStream(std::FILE* stream, const MapGeometry& geometry, BitmapInput& input)
{
    input = BitmapInput{};
    input.stream = stream;
    input.geometry = geometry;
    if (!takeBuffer(input, geometry.stride))
        return BitmapStatus::NoMemory;
    return readHeader(input);
}

BitmapStatus openBitmap(const char* path, const MapGeometry& geometry, BitmapInput& input)
{
    // The buffer is taken before the file is opened.
    input = BitmapInput{};
    input.geometry = geometry;
    if (!takeBuffer(input, geometry.stride))
        return BitmapStatus::NoMemory;
    input.stream = std::fopen(path, "rb");
    // Some systems open a directory for reading and fail only at the first read; it is
    // a file that cannot be read all the same, as it is where opening it fails.
    int first = input.stream != nullptr ? std::getc(input.stream) : EOF;
    if (input.stream == nullptr || (first == EOF && std::ferror(input.stream))) {
        std::printf("error opening %s for read.\n", path);
        return BitmapStatus::CantOpen;
    }
    if (first != EOF)
        std::ungetc(first, input.stream);
    return readHeader(input);
}

BitmapStatus readRow(BitmapInput& input, RasterRow& row)
{
    assert(input.rowsGiven < input.geometry.height);
    if (input.isPng) {
        row.rowFromBottom = input.geometry.height - 1 - input.rowsGiven++;
        BitmapStatus status = readPngRow(*input.png, row.bits, input.midtones);
        warnOfMidtones(input, status);
        return status;
    }
    if (input.rowsGiven == input.rowsRead) {
        BitmapStatus status = readBatch(input);
        if (status != BitmapStatus::Ok)
            return status;
    }
    uint32_t index = input.rowsGiven++;
    const uint8_t* fileRow = input.batch;
    input.batch += input.fileRowBytes;
    row.rowFromBottom = input.bottomUp ? index : input.geometry.height - 1 - index;
    row.bits = fileRow;
    if (!input.isBmp || input.bmp.rowsAreStars)
        return BitmapStatus::Ok;
    BitmapStatus status =
        convertBmpRow(input.bmp, fileRow, input.geometry.width,
                      input.geometry.height - 1 - row.rowFromBottom, input.stars, input.midtones);
    row.bits = input.stars;
    warnOfMidtones(input, status);
    return status;
}

void releaseBitmap(BitmapInput& input)
{
    std::free(input.buffer);
    input.buffer = nullptr;
    std::free(input.stars);
    input.stars = nullptr;
    closePngReader(input.png);
    input.png = nullptr;
    if (input.stream != nullptr)
        std::fclose(input.stream);
    input.stream = nullptr;
}
