#include "formats/bmp.h"

#include "byte_view.h"
#include "formats/format_name.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace
{

constexpr uint32_t CORE_HEADER_SIZE = 12;  // BITMAPCOREHEADER
constexpr uint32_t V4_HEADER_SIZE = 108;   // BITMAPV4HEADER
constexpr uint32_t V5_HEADER_SIZE = 124;   // BITMAPV5HEADER
constexpr uint32_t MASKS_SIZE = 12;        // red, green and blue masks after a 40-byte header
constexpr uint32_t MASKS_OFFSET = 40;      // where a V4 or V5 header holds them
constexpr uint32_t ALPHA_MASK_OFFSET = 52; // and the alpha mask after them
constexpr uint32_t BMP_BI_JPEG = 4;        // a JPEG image inside the BMP
constexpr uint32_t BMP_BI_PNG = 5;         // a PNG image inside the BMP

// The header fields as read; the sizes are still to be checked.
struct BmpHeader {
    uint32_t pixelOffset;
    uint32_t headerSize;
    int64_t width;
    int64_t height; // negative: the top row first
    uint32_t planes;
    uint32_t bitsPerPixel;
    uint32_t compression;
    uint32_t colorsUsed;
};

// The stream and how far into the file it is.
struct HeaderStream {
    std::FILE* stream;
    uint64_t offset;
};

// Reads `size` bytes; false, with the message, when the file ends first.
bool readPart(HeaderStream& in, uint8_t* into, uint32_t size)
{
    size_t got = std::fread(into, 1, size, in.stream);
    in.offset += got;
    if (got == size)
        return true;
    std::printf("Error: bmp header is cut short (expected %llu bytes, got %llu)\n",
                static_cast<unsigned long long>(in.offset - got + size),
                static_cast<unsigned long long>(in.offset));
    return false;
}

uint32_t le16(const uint8_t* p)
{
    uint16_t value = 0;
    readLe16(ByteView{p, 2}, 0, value);
    return value;
}

uint32_t le32(const uint8_t* p)
{
    uint32_t value = 0;
    readLe32(ByteView{p, 4}, 0, value);
    return value;
}

bool isKnownHeaderSize(uint32_t size)
{
    return size == CORE_HEADER_SIZE || size == BMP_INFO_HEADER_SIZE || size == V4_HEADER_SIZE ||
           size == V5_HEADER_SIZE;
}

// The rest of the file header after "BM", and the information header, into `header`;
// `info` keeps the information header's bytes after its size field.
BitmapStatus readHeaders(HeaderStream& in, BmpHeader& header, uint8_t* info)
{
    uint8_t fixed[16]; // file size, 2 reserved words, pixel offset, header size
    if (!readPart(in, fixed, sizeof fixed))
        return BitmapStatus::BmpHeaderCut;
    header.pixelOffset = le32(fixed + 8);
    header.headerSize = le32(fixed + 12);
    if (!isKnownHeaderSize(header.headerSize)) {
        std::printf("Error: bmp header size is %u bytes (expected 12, 40, 108 or 124)\n",
                    header.headerSize);
        return BitmapStatus::BmpHeaderSize;
    }
    if (!readPart(in, info, header.headerSize - 4))
        return BitmapStatus::BmpHeaderCut;
    if (header.headerSize == CORE_HEADER_SIZE) {
        header = BmpHeader{header.pixelOffset, header.headerSize, le16(info), le16(info + 2),
                           le16(info + 4),     le16(info + 6),    BMP_BI_RGB, 0};
        return BitmapStatus::Ok;
    }
    header = BmpHeader{header.pixelOffset,      header.headerSize, int32_t(le32(info)),
                       int32_t(le32(info + 4)), le16(info + 8),    le16(info + 10),
                       le32(info + 12),         le32(info + 28)};
    return BitmapStatus::Ok;
}

const char* compressionName(uint32_t compression)
{
    const char* const NAMES[] = {"none", "RLE8", "RLE4", "bit fields", "JPEG", "PNG"};
    return compression < 6 ? NAMES[compression] : "of an unknown kind";
}

BitmapStatus refuseCompression(const BmpHeader& header)
{
    std::printf("Error: bmp compression is %s (type %u) at %u bits per pixel (expected "
                "none, or bit fields at 16 or 32 bits per pixel)\n",
                compressionName(header.compression), header.compression, header.bitsPerPixel);
    return BitmapStatus::BmpCompression;
}

// The depth and the compression, which only the pixel formats read here may have.
BitmapStatus checkPixelFormat(const BmpHeader& header)
{
    if (header.planes != 1) {
        std::printf("Error: bmp plane count is %u (expected 1)\n", header.planes);
        return BitmapStatus::BmpPlanes;
    }
    // A JPEG or PNG inside the BMP is told by its compression alone: its depth may be 0,
    // which is not what is wrong with it.
    if (header.compression == BMP_BI_JPEG || header.compression == BMP_BI_PNG)
        return refuseCompression(header);
    uint32_t bits = header.bitsPerPixel;
    bool core = header.headerSize == CORE_HEADER_SIZE;
    bool known =
        bits == 1 || bits == 4 || bits == 8 || bits == 24 || (!core && (bits == 16 || bits == 32));
    if (!known) {
        std::printf("Error: bmp bit depth is %u (expected %s)\n", bits,
                    core ? "1, 4, 8 or 24 with a 12-byte header" : "1, 4, 8, 16, 24 or 32");
        return BitmapStatus::BmpBitDepth;
    }
    bool fields = header.compression == BMP_BI_BITFIELDS && (bits == 16 || bits == 32);
    if (header.compression != BMP_BI_RGB && !fields)
        return refuseCompression(header);
    return BitmapStatus::Ok;
}

// Whether `mask` is one run of set bits within a pixel of `bitsPerPixel`.
bool isOneRunWithin(uint32_t mask, uint32_t bitsPerPixel)
{
    uint64_t run = mask == 0 ? 0 : uint64_t(mask) >> std::countr_zero(mask);
    bool fits = bitsPerPixel == 32 || mask < (uint32_t(1) << bitsPerPixel);
    return mask != 0 && (run & (run + 1)) == 0 && fits;
}

// A mask must be one run of set bits within the pixel.
BitmapStatus checkMask(const char* channel, uint32_t mask, uint32_t bitsPerPixel)
{
    if (isOneRunWithin(mask, bitsPerPixel))
        return BitmapStatus::Ok;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(mask));
    std::printf("Error: bmp %s mask is %s (expected one run of set bits within the %u bits of "
                "a pixel)\n",
                channel, hex, bitsPerPixel);
    return BitmapStatus::BmpMask;
}

// The channel masks: those of the header or after it for bit fields, else the fixed
// ones of the depth (5 bits each at 16, 8 bits each at 24 and 32). A 108- or 124-byte
// header with bit fields also gives an alpha mask; one that is not a single run of bits
// within the pixel is no alpha channel, and the pixels are opaque, as they are without.
BitmapStatus readMasks(HeaderStream& in, const BmpHeader& header, const uint8_t* info,
                       BmpLayout& layout)
{
    const uint32_t RGB555[3] = {0x7C00, 0x03E0, 0x001F};
    const uint32_t RGB888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    const uint32_t* fixed = header.bitsPerPixel == 16 ? RGB555 : RGB888;
    std::memcpy(layout.masks, fixed, sizeof layout.masks);
    layout.alphaMask = 0;
    if (header.compression != BMP_BI_BITFIELDS)
        return BitmapStatus::Ok;
    if (header.headerSize >= V4_HEADER_SIZE) {
        uint32_t alpha = le32(info + (ALPHA_MASK_OFFSET - 4));
        layout.alphaMask = isOneRunWithin(alpha, header.bitsPerPixel) ? alpha : 0;
    }
    uint8_t after[MASKS_SIZE];
    const uint8_t* masks = info + (MASKS_OFFSET - 4);
    if (header.headerSize == BMP_INFO_HEADER_SIZE) {
        if (!readPart(in, after, MASKS_SIZE))
            return BitmapStatus::BmpHeaderCut;
        masks = after;
    }
    const char* const CHANNELS[3] = {"red", "green", "blue"};
    for (int i = 0; i < 3; ++i) {
        layout.masks[i] = le32(masks + 4 * i);
        BitmapStatus status = checkMask(CHANNELS[i], layout.masks[i], header.bitsPerPixel);
        if (status != BitmapStatus::Ok)
            return status;
    }
    return BitmapStatus::Ok;
}

// The palette, at 8 bits and below: each colour's class; the indices past its end are
// missing colours.
BitmapStatus readPalette(HeaderStream& in, const BmpHeader& header, BmpLayout& layout)
{
    std::memset(layout.colourClass, COLOUR_MISSING, sizeof layout.colourClass);
    layout.paletteSize = 0;
    if (header.bitsPerPixel > 8)
        return BitmapStatus::Ok; // a palette there only suggests colours for display
    uint32_t indices = uint32_t(1) << header.bitsPerPixel;
    uint32_t colours = header.colorsUsed == 0 ? indices : header.colorsUsed;
    if (colours > indices) {
        std::printf("Error: bmp palette has %u colours (expected at most %u at %u bits per "
                    "pixel)\n",
                    colours, indices, header.bitsPerPixel);
        return BitmapStatus::BmpPaletteSize;
    }
    uint32_t entry = header.headerSize == CORE_HEADER_SIZE ? 3 : 4; // blue, green, red(, 0)
    // A 12-byte header cannot say how many colours it has; files in the wild hold fewer
    // than the depth allows and begin their pixels where the palette ends.
    if (header.headerSize == CORE_HEADER_SIZE && header.pixelOffset >= in.offset &&
        (header.pixelOffset - in.offset) / entry < colours)
        colours = uint32_t((header.pixelOffset - in.offset) / entry);
    uint8_t palette[BMP_PALETTE_LIMIT * 4];
    if (!readPart(in, palette, colours * entry))
        return BitmapStatus::BmpHeaderCut;
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* bgr = palette + i * entry;
        layout.colourClass[i] = classifyColour(bgr[2], bgr[1], bgr[0], 255);
    }
    layout.paletteSize = colours;
    return BitmapStatus::Ok;
}

// Passes over whatever lies between the palette and the pixels.
BitmapStatus skipToPixels(HeaderStream& in, uint32_t pixelOffset)
{
    if (pixelOffset < in.offset) {
        std::printf("Error: bmp pixel offset is %u (expected at least %llu, after its headers "
                    "and palette)\n",
                    pixelOffset, static_cast<unsigned long long>(in.offset));
        return BitmapStatus::BmpOffsetInHeader;
    }
    for (; in.offset < pixelOffset; ++in.offset) {
        if (std::getc(in.stream) == EOF) {
            std::printf("Error: bmp pixel offset is %u, beyond the end of the file (%llu "
                        "bytes)\n",
                        pixelOffset, static_cast<unsigned long long>(in.offset));
            return BitmapStatus::BmpOffsetBeyondEnd;
        }
    }
    return BitmapStatus::Ok;
}

} // namespace

BitmapStatus readBmpHeader(std::FILE* stream, const MapGeometry& geometry, BmpLayout& layout)
{
    HeaderStream in{stream, 2}; // after "BM"
    BmpHeader header{};
    uint8_t info[V5_HEADER_SIZE];
    BitmapStatus status = readHeaders(in, header, info);
    if (status == BitmapStatus::Ok)
        status = checkPixelFormat(header);
    // The magnitude of the height is the picture's height, whichever row comes first.
    if (status == BitmapStatus::Ok)
        status = checkBitmapSize(geometry, "bmp", header.width,
                                 header.height < 0 ? -header.height : header.height);
    if (status == BitmapStatus::Ok)
        status = readMasks(in, header, info, layout);
    if (status == BitmapStatus::Ok)
        status = readPalette(in, header, layout);
    if (status == BitmapStatus::Ok)
        status = skipToPixels(in, header.pixelOffset);
    if (status != BitmapStatus::Ok)
        return status;
    layout.bitsPerPixel = header.bitsPerPixel;
    layout.bottomUp = header.height > 0;
    layout.rowBytes = bmpRowBytes(geometry.width, header.bitsPerPixel);
    layout.rowsAreStars = header.bitsPerPixel == 1 && layout.paletteSize == 2 &&
                          layout.colourClass[0] == 0 && layout.colourClass[1] == COLOUR_STAR;
    return BitmapStatus::Ok;
}

namespace
{

BitmapStatus reportMissingColour(const BmpLayout& layout, uint32_t index, uint32_t column,
                                 uint32_t rowFromTop)
{
    std::printf("Error: bmp palette has %u colours, but the pixel at column %u, row %u from "
                "the top has colour %u\n",
                layout.paletteSize, column, rowFromTop, index);
    return BitmapStatus::BmpColourOutsidePalette;
}

// 1 bit per pixel, a byte at a time: each of the two colours is a star or not, a
// midtone or not, as a whole.
BitmapStatus convertOneBitRow(const BmpLayout& layout, const uint8_t* fileRow, uint32_t width,
                              uint32_t rowFromTop, uint8_t* stars, uint64_t& midtones)
{
    const uint8_t zero = layout.colourClass[0];
    const uint8_t one = layout.colourClass[1];
    for (uint32_t i = 0; i < width / 8; ++i) {
        uint8_t ones = fileRow[i];
        uint8_t zeros = uint8_t(~ones);
        if ((one & COLOUR_MISSING) != 0 && ones != 0)
            return reportMissingColour(layout, 1, i * 8 + uint32_t(std::countl_zero(ones)),
                                       rowFromTop);
        if ((zero & COLOUR_MISSING) != 0 && zeros != 0)
            return reportMissingColour(layout, 0, i * 8 + uint32_t(std::countl_zero(zeros)),
                                       rowFromTop);
        stars[i] = uint8_t(((one & COLOUR_STAR) != 0 ? ones : 0) |
                           ((zero & COLOUR_STAR) != 0 ? zeros : 0));
        midtones += uint64_t((one & COLOUR_MIDTONE) != 0 ? std::popcount(ones) : 0) +
                    uint64_t((zero & COLOUR_MIDTONE) != 0 ? std::popcount(zeros) : 0);
    }
    return BitmapStatus::Ok;
}

// 4 and 8 bits per pixel: each pixel's palette index looked up.
BitmapStatus convertIndexedRow(const BmpLayout& layout, const uint8_t* fileRow, uint32_t width,
                               uint32_t rowFromTop, uint8_t* stars, uint64_t& midtones)
{
    uint32_t bits = layout.bitsPerPixel;
    uint32_t largest = (uint32_t(1) << bits) - 1;
    for (uint32_t column = 0; column < width; ++column) {
        uint32_t bit = column * bits;
        uint32_t index = (uint32_t(fileRow[bit / 8]) >> (8 - bits - bit % 8)) & largest;
        uint8_t colourClass = layout.colourClass[index];
        if ((colourClass & COLOUR_MISSING) != 0)
            return reportMissingColour(layout, index, column, rowFromTop);
        midtones += (colourClass & COLOUR_MIDTONE) != 0 ? 1 : 0;
        if ((colourClass & COLOUR_STAR) != 0)
            stars[column / 8] |= pixelMask(column);
    }
    return BitmapStatus::Ok;
}

// A channel of `value` under `mask`, scaled to 0-255.
uint32_t channel(uint32_t value, uint32_t mask)
{
    int shift = std::countr_zero(mask);
    uint64_t largest = uint64_t(mask) >> shift;
    uint64_t level = (uint64_t(value & mask) >> shift);
    return uint32_t((level * 255 + largest / 2) / largest);
}

// 16, 24 and 32 bits per pixel: each pixel's colour taken apart by the masks.
void convertDirectRow(const BmpLayout& layout, const uint8_t* fileRow, uint32_t width,
                      uint8_t* stars, uint64_t& midtones)
{
    uint32_t bytes = layout.bitsPerPixel / 8;
    for (uint32_t column = 0; column < width; ++column) {
        const uint8_t* p = fileRow + uint64_t(column) * bytes;
        uint32_t value = 0;
        for (uint32_t i = 0; i < bytes; ++i)
            value |= uint32_t(p[i]) << (8 * i);
        uint32_t alpha = layout.alphaMask != 0 ? channel(value, layout.alphaMask) : 255;
        uint8_t colourClass =
            classifyColour(channel(value, layout.masks[0]), channel(value, layout.masks[1]),
                           channel(value, layout.masks[2]), alpha, 255);
        midtones += (colourClass & COLOUR_MIDTONE) != 0 ? 1 : 0;
        if ((colourClass & COLOUR_STAR) != 0)
            stars[column / 8] |= pixelMask(column);
    }
}

} // namespace

BitmapStatus convertBmpRow(const BmpLayout& layout, const uint8_t* fileRow, uint32_t width,
                           uint32_t rowFromTop, uint8_t* stars, uint64_t& midtones)
{
    if (layout.bitsPerPixel == 1)
        return convertOneBitRow(layout, fileRow, width, rowFromTop, stars, midtones);
    std::memset(stars, 0, width / 8);
    if (layout.bitsPerPixel <= 8)
        return convertIndexedRow(layout, fileRow, width, rowFromTop, stars, midtones);
    convertDirectRow(layout, fileRow, width, stars, midtones);
    return BitmapStatus::Ok;
}

bool isBmpName(const char* path)
{
    return nameEndsWith(path, ".bmp");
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
