#include "bmp_writer.h"

#include <cassert>
#include <cctype>
#include <cstring>

bool isBmpName(const char* path)
{
    const char* const SUFFIX = ".bmp";
    size_t length = std::strlen(path);
    size_t suffix = std::strlen(SUFFIX);
    if (length < suffix)
        return false;
    for (size_t i = 0; i < suffix; ++i)
        if (std::tolower(static_cast<unsigned char>(path[length - suffix + i])) != SUFFIX[i])
            return false;
    return true;
}

namespace
{

void appendLe16(std::string& bytes, uint32_t value)
{
    bytes += char(value & 0xFF);
    bytes += char((value >> 8) & 0xFF);
}

void appendLe32(std::string& bytes, uint32_t value)
{
    appendLe16(bytes, value & 0xFFFF);
    appendLe16(bytes, value >> 16);
}

} // namespace

std::string bmpHeader(const MapGeometry& geometry)
{
    uint64_t rowsSize = bmpRowBytes(geometry.width, 1) * geometry.height;
    uint64_t fileSize = BMP_PIXEL_OFFSET + rowsSize;
    // The P4 raster fits in 32 bits, and so does the BMP: a row is padded by at most 2
    // bytes (the stride is a multiple of 50), 6400 bytes over at most 3200 rows, while
    // stride * height, a multiple of 20000, lies at least 7295 bytes below 2^32.
    assert(fileSize <= UINT32_MAX);
    std::string header = "BM";
    appendLe32(header, uint32_t(fileSize));
    appendLe32(header, 0); // two reserved words
    appendLe32(header, BMP_PIXEL_OFFSET);
    appendLe32(header, BMP_INFO_HEADER_SIZE);
    appendLe32(header, geometry.width);
    appendLe32(header, geometry.height); // positive: the bottom row comes first
    appendLe16(header, 1);               // planes
    appendLe16(header, 1);               // bits per pixel
    appendLe32(header, BMP_BI_RGB);
    appendLe32(header, uint32_t(rowsSize));
    appendLe32(header, BMP_PIXELS_PER_METRE);
    appendLe32(header, BMP_PIXELS_PER_METRE);
    appendLe32(header, 0);          // colours used: 0 means all that 1 bit gives, 2
    appendLe32(header, 0);          // colours important: all
    appendLe32(header, 0x00FFFFFF); // index 0: white (blue, green, red, 0)
    appendLe32(header, 0x00000000); // index 1: black
    return header;
}
