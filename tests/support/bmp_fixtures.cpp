#include "bmp_fixtures.h"

#include <bit>
#include <map>

namespace
{

void putLe16(std::vector<uint8_t>& bytes, uint32_t value)
{
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}

void putLe32(std::vector<uint8_t>& bytes, uint32_t value)
{
    putLe16(bytes, value & 0xFFFF);
    putLe16(bytes, value >> 16);
}

uint32_t statedWidth(const Bitmap& bitmap, const BmpForm& form)
{
    return uint32_t(form.width >= 0 ? form.width : bitmap.width);
}

uint32_t statedHeight(const Bitmap& bitmap, const BmpForm& form)
{
    return uint32_t(form.height >= 0 ? form.height : bitmap.height);
}

uint64_t rowBytes(const Bitmap& bitmap, const BmpForm& form)
{
    return (uint64_t(bitmap.width) * form.bitsPerPixel + 31) / 32 * 4;
}

bool hasMasks(const BmpForm& form)
{
    return form.compression == 3;
}

// The masks of the pixel format: the form's for bit fields, else the defaults.
void masksOf(const BmpForm& form, uint32_t masks[3])
{
    const uint32_t rgb555[3] = {0x7C00, 0x03E0, 0x001F};
    const uint32_t rgb888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int i = 0; i < 3; ++i)
        masks[i] = hasMasks(form) ? form.masks[i] : form.bitsPerPixel == 16 ? rgb555[i] : rgb888[i];
}

// `colour` (0xRRGGBB) as a pixel value of the form, its channels scaled to the masks.
uint32_t pixelValue(const BmpForm& form, uint32_t colour)
{
    uint32_t masks[3];
    masksOf(form, masks);
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        uint32_t channel = (colour >> (16 - 8 * i)) & 0xFF;
        if (masks[i] == 0)
            continue;
        int shift = std::countr_zero(masks[i]);
        uint64_t largest = masks[i] >> shift;
        value |= uint32_t((channel * largest + 127) / 255) << shift;
    }
    return value;
}

void putInfoHeader(std::vector<uint8_t>& bytes, const Bitmap& bitmap, const BmpForm& form)
{
    uint32_t width = statedWidth(bitmap, form);
    uint32_t height = statedHeight(bitmap, form);
    putLe32(bytes, form.headerSize);
    if (form.headerSize == 12) {
        putLe16(bytes, width);
        putLe16(bytes, height);
        putLe16(bytes, form.planes);
        putLe16(bytes, form.bitsPerPixel);
        return;
    }
    size_t start = bytes.size() - 4;
    putLe32(bytes, width);
    putLe32(bytes, form.topDown ? uint32_t(-int64_t(height)) : height);
    putLe16(bytes, form.planes);
    putLe16(bytes, form.bitsPerPixel);
    putLe32(bytes, form.compression);
    putLe32(bytes, form.sizesFilled ? uint32_t(bmpPixelBytes(bitmap, form)) : 0);
    putLe32(bytes, form.pixelsPerMetre);
    putLe32(bytes, form.pixelsPerMetre);
    putLe32(bytes, form.colorsUsed);
    putLe32(bytes, 0); // colours important
    if (form.headerSize >= 108) {
        for (uint32_t mask : form.masks)
            putLe32(bytes, mask);
        putLe32(bytes, 0);          // alpha mask
        putLe32(bytes, 0x73524742); // colour space "sRGB"
    }
    while (bytes.size() - start < form.headerSize)
        bytes.push_back(0); // end points, gamma, intent and profile: all 0
}

// Stores `value` as pixel `column` of a row of the form.
void putPixel(uint8_t* row, const BmpForm& form, uint32_t column, uint32_t value)
{
    uint32_t bits = form.bitsPerPixel;
    if (bits < 8) {
        uint32_t shift = 8 - bits - (column * bits) % 8;
        row[column * bits / 8] |= uint8_t(value << shift);
        return;
    }
    for (uint32_t i = 0; i < bits / 8; ++i)
        row[column * (bits / 8) + i] = uint8_t(value >> (8 * i));
}

} // namespace

uint64_t bmpPixelBytes(const Bitmap& bitmap, const BmpForm& form)
{
    return rowBytes(bitmap, form) * bitmap.height;
}

uint32_t bmpPixelOffset(const BmpForm& form)
{
    uint32_t masks = hasMasks(form) && form.headerSize == 40 && form.masksAfterHeader ? 12 : 0;
    uint32_t entry = form.headerSize == 12 ? 3 : 4;
    uint32_t palette = form.bitsPerPixel <= 8 ? uint32_t(form.palette.size()) * entry : 0;
    return 14 + form.headerSize + masks + palette + form.gap;
}

std::vector<uint8_t> bmpFile(const Bitmap& bitmap, const BmpForm& form,
                             const std::vector<OddPixel>& odd)
{
    uint32_t offset = bmpPixelOffset(form);
    uint64_t total = offset + bmpPixelBytes(bitmap, form);
    std::vector<uint8_t> bytes = {'B', 'M'};
    putLe32(bytes, form.sizesFilled ? uint32_t(total) : 0);
    putLe32(bytes, 0);
    putLe32(bytes, uint32_t(form.pixelOffset >= 0 ? form.pixelOffset : offset));
    putInfoHeader(bytes, bitmap, form);
    if (hasMasks(form) && form.headerSize == 40 && form.masksAfterHeader)
        for (uint32_t mask : form.masks)
            putLe32(bytes, mask);
    if (form.bitsPerPixel <= 8) {
        for (uint32_t colour : form.palette) {
            bytes.push_back(uint8_t(colour));       // blue
            bytes.push_back(uint8_t(colour >> 8));  // green
            bytes.push_back(uint8_t(colour >> 16)); // red
            if (form.headerSize != 12)
                bytes.push_back(0);
        }
    }
    bytes.insert(bytes.end(), form.gap, 0xAA);

    std::map<std::pair<uint32_t, uint32_t>, uint32_t> oddAt;
    for (const OddPixel& o : odd)
        oddAt[{o.column, o.row}] = o.colour;
    bool indexed = form.bitsPerPixel <= 8;
    uint32_t ink = indexed ? form.inkIndex : pixelValue(form, form.ink);
    uint32_t paper = indexed ? form.paperIndex : pixelValue(form, form.paper);
    std::vector<uint8_t> row(rowBytes(bitmap, form));
    for (uint32_t i = 0; i < bitmap.height; ++i) {
        uint32_t rowFromTop = form.topDown ? i : bitmap.height - 1 - i;
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t column = 0; column < bitmap.width; ++column) {
            uint32_t value = pixelAt(bitmap, column, rowFromTop) ? ink : paper;
            auto found = oddAt.find({column, rowFromTop});
            if (found != oddAt.end())
                value = indexed ? found->second : pixelValue(form, found->second);
            putPixel(row.data(), form, column, value);
        }
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}
