/*
 * Writes BMP files byte by byte from a bitmap and a BmpForm, which gives the header, depth,
 * palette or masks, row order and deliberate faults, and builds the catalogue of reader cases from
 * them. bmpFile lays out the 14-byte file header, the info header, optional masks, the palette, a
 * gap and the padded rows. bmpPixelOffset and bmpPixelBytes compute the same layout, so the
 * offsets and sizes written agree with those the cases expect. Each case pairs the bytes with the
 * status, the exact printed text and the bitmap the reader should hand on, and bmpCases assembles
 * them once.
 */
#include "bmp_fixtures.h"

#include <bit>
#include <map>

namespace
{

// Low byte first, as BMP fields are stored; only the low 16 bits of `value` are kept.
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

// A negative form width means the bitmap's own width. Any other value is written as given, which
// is how the size refusals state a size the map does not have.
uint32_t statedWidth(const Bitmap& bitmap, const BmpForm& form)
{
    return uint32_t(form.width >= 0 ? form.width : bitmap.geometry.width);
}

uint32_t statedHeight(const Bitmap& bitmap, const BmpForm& form)
{
    return uint32_t(form.height >= 0 ? form.height : bitmap.geometry.height);
}

// Rows are padded to whole 4-byte words: 800 pixels at 1 bit give (800 + 31) / 32 * 4 = 100 bytes,
// and at 24 bits (19200 + 31) / 32 * 4 = 2400. The bitmap's width is used here, not the stated
// one.
uint64_t rowBytes(const Bitmap& bitmap, const BmpForm& form)
{
    return (uint64_t(bitmap.geometry.width) * form.bitsPerPixel + 31) / 32 * 4;
}

// Compression type 3 is bit fields, the only case in which the form's own masks are used.
bool hasMasks(const BmpForm& form)
{
    return form.compression == 3;
}

// The masks of the pixel format: the form's for bit fields, else the defaults.
void masksOf(const BmpForm& form, uint32_t masks[3])
{
    const uint32_t rgb555[3] = {0x7C00, 0x03E0, 0x001F};
    const uint32_t rgb888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    // Without bit fields the masks are 5-5-5 at 16 bits and 8-8-8 at every other depth.
    for (int i = 0; i < 3; ++i)
        masks[i] = hasMasks(form) ? form.masks[i] : form.bitsPerPixel == 16 ? rgb555[i] : rgb888[i];
}

// A channel of 0-255 scaled to `mask` and put in its place.
uint32_t channelValue(uint32_t channel, uint32_t mask)
{
    // A channel with no mask contributes nothing, so a form without an alpha mask gets no alpha
    // bits.
    if (mask == 0)
        return 0;
    // The channel is rescaled with rounding to the mask's largest value. For 0x7C00 the shift is
    // 10 and the largest value 31, so 255 becomes 31 << 10 = 0x7C00 and 128 becomes (3968 + 127) /
    // 255 = 16.
    int shift = std::countr_zero(mask);
    uint64_t largest = uint64_t(mask) >> shift;
    return uint32_t((channel * largest + 127) / 255) << shift;
}

// `colour` (0xRRGGBB) with `alpha` as a pixel value of the form, its channels scaled to
// the masks.
uint32_t pixelValue(const BmpForm& form, uint32_t colour, uint32_t alpha)
{
    uint32_t masks[3];
    masksOf(form, masks);
    uint32_t value = channelValue(alpha, form.alphaMask);
    // Shifts of 16, 8 and 0 take red, green and blue from the colour into masks 0, 1 and 2.
    for (int i = 0; i < 3; ++i)
        value |= channelValue((colour >> (16 - 8 * i)) & 0xFF, masks[i]);
    return value;
}

// Writes the info header that follows the 14-byte file header; its first field is the stated
// header size.
void putInfoHeader(std::vector<uint8_t>& bytes, const Bitmap& bitmap, const BmpForm& form)
{
    uint32_t width = statedWidth(bitmap, form);
    uint32_t height = statedHeight(bitmap, form);
    putLe32(bytes, form.headerSize);
    // The 12-byte core header holds a 16-bit width and height and nothing after the bit depth.
    if (form.headerSize == 12) {
        putLe16(bytes, width);
        putLe16(bytes, height);
        putLe16(bytes, form.planes);
        putLe16(bytes, form.bitsPerPixel);
        return;
    }
    // `start` is where the size field began, so the padding below counts that field within
    // headerSize. A 40-byte header is complete with the fields written, and stated sizes below 40
    // other than 12 still get all 40 bytes.
    size_t start = bytes.size() - 4;
    putLe32(bytes, width);
    // A top-down file stores its height negated in two's complement, so 400 is written as
    // 0xFFFFFE70.
    putLe32(bytes, form.topDown ? uint32_t(-int64_t(height)) : height);
    putLe16(bytes, form.planes);
    putLe16(bytes, form.bitsPerPixel);
    putLe32(bytes, form.compression);
    // The image size field holds the padded pixel bytes, or 0 when the form leaves sizes unfilled.
    putLe32(bytes, form.sizesFilled ? uint32_t(bmpPixelBytes(bitmap, form)) : 0);
    putLe32(bytes, form.pixelsPerMetre);
    putLe32(bytes, form.pixelsPerMetre);
    putLe32(bytes, form.colorsUsed);
    putLe32(bytes, 0); // colours important
    // Headers of 108 bytes or more carry the three masks, the alpha mask and the colour space tag
    // inside themselves.
    if (form.headerSize >= 108) {
        for (uint32_t mask : form.masks)
            putLe32(bytes, mask);
        putLe32(bytes, form.alphaMask);
        putLe32(bytes, 0x73524742); // colour space "sRGB"
    }
    while (bytes.size() - start < form.headerSize)
        bytes.push_back(0); // end points, gamma, intent and profile: all 0
}

// Stores `value` as pixel `column` of a row of the form.
void putPixel(uint8_t* row, const BmpForm& form, uint32_t column, uint32_t value)
{
    // Depths under 8 bits pack pixels from the high bits of each byte downward, OR-ed into a row
    // the caller has zeroed.
    uint32_t bits = form.bitsPerPixel;
    if (bits < 8) {
        // At 4 bits, column 3 goes to byte 1 with shift 8 - 4 - 12 % 8 = 0, the low nibble; at 1
        // bit, column 0 takes bit 7.
        uint32_t shift = 8 - bits - (column * bits) % 8;
        row[column * bits / 8] |= uint8_t(value << shift);
        return;
    }
    // Depths beyond 32 bits (to be refused) get zeros above the value's 4 bytes.
    for (uint32_t i = 0; i < bits / 8; ++i)
        row[column * (bits / 8) + i] = uint8_t(i < 4 ? value >> (8 * i) : 0);
}

} // namespace

// The padded row length times the height: 100 * 400 = 40000 bytes for the 800 x 400 map at 1 bit.
uint64_t bmpPixelBytes(const Bitmap& bitmap, const BmpForm& form)
{
    return rowBytes(bitmap, form) * bitmap.geometry.height;
}

uint32_t bmpPixelOffset(const BmpForm& form)
{
    // Adds the 14-byte file header, the info header, 12 bytes of masks only when bit fields follow
    // a 40-byte header, palette entries of 3 bytes after a core header and 4 otherwise, and the
    // gap. This gives 14 + 40 + 2 * 4 = 62 for a 2-colour 1-bit form, and 14 + 12 + 2 * 3 = 32
    // with a 12-byte header.
    uint32_t masks = hasMasks(form) && form.headerSize == 40 && form.masksAfterHeader ? 12 : 0;
    uint32_t entry = form.headerSize == 12 ? 3 : 4;
    uint32_t palette = form.bitsPerPixel <= 8 ? uint32_t(form.palette.size()) * entry : 0;
    return 14 + form.headerSize + masks + palette + form.gap;
}

// Writes the whole file. The `odd` pixels, keyed by column and row from the top, replace the ink
// or paper the bitmap gives there: as palette indices at 8 bits or less, and as colours with alpha
// above that.
std::vector<uint8_t> bmpFile(const Bitmap& bitmap, const BmpForm& form,
                             const std::vector<OddPixel>& odd)
{
    uint32_t offset = bmpPixelOffset(form);
    uint64_t total = offset + bmpPixelBytes(bitmap, form);
    std::vector<uint8_t> bytes = {'B', 'M'};
    // The file size field is the offset plus the pixel bytes, 62 + 40000 = 40062 for the 1-bit
    // form, or 0 when sizes are left unfilled.
    putLe32(bytes, form.sizesFilled ? uint32_t(total) : 0);
    putLe32(bytes, 0);
    // A non-negative form.pixelOffset overrides the computed offset, so refusals can point inside
    // the headers or past the end.
    putLe32(bytes, uint32_t(form.pixelOffset >= 0 ? form.pixelOffset : offset));
    putInfoHeader(bytes, bitmap, form);
    if (hasMasks(form) && form.headerSize == 40 && form.masksAfterHeader)
        for (uint32_t mask : form.masks)
            putLe32(bytes, mask);
    // The palette is written only at 8 bits or less, the same rule bmpPixelOffset counts it by.
    // Each entry is blue, green, red, plus a zero byte outside core headers.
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

    // A later odd pixel at the same place replaces an earlier one.
    std::map<std::pair<uint32_t, uint32_t>, OddPixel> oddAt;
    for (const OddPixel& o : odd)
        oddAt[{o.column, o.row}] = o;
    bool indexed = form.bitsPerPixel <= 8;
    // Indexed depths write ink and paper as palette indices; deeper ones write them as pixel
    // values scaled to the masks.
    uint32_t ink = indexed ? form.inkIndex : pixelValue(form, form.ink, form.inkAlpha);
    uint32_t paper = indexed ? form.paperIndex : pixelValue(form, form.paper, form.paperAlpha);
    std::vector<uint8_t> row(rowBytes(bitmap, form));
    // A zero depth writes no pixel bytes at all.
    for (uint32_t i = 0; i < bitmap.geometry.height && form.bitsPerPixel > 0; ++i) {
        // Bottom-up unless top-down: in a bottom-up file, the first row written is the bitmap's
        // last.
        uint32_t rowFromTop = form.topDown ? i : bitmap.geometry.height - 1 - i;
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t column = 0; column < bitmap.geometry.width; ++column) {
            uint32_t value = pixelAt(bitmap, column, rowFromTop) ? ink : paper;
            auto found = oddAt.find({column, rowFromTop});
            if (found != oddAt.end())
                value = indexed ? found->second.colour
                                : pixelValue(form, found->second.colour, found->second.alpha);
            putPixel(row.data(), form, column, value);
        }
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}

namespace
{

// The 16 colours of a 4-bit palette: black at 3, white at 9, the rest neither.
std::vector<uint32_t> sixteenColours()
{
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 16; ++i)
        palette.push_back(0x102030 * i + 0x0F0000);
    palette[3] = BLACK;
    palette[9] = WHITE;
    return palette;
}

std::vector<uint32_t> greyLevels()
{
    std::vector<uint32_t> palette;
    // The palette index equals the grey level, so index 0 is black, 255 is white, and 127 and 128
    // lie either side of mid-grey.
    for (uint32_t level = 0; level < 256; ++level)
        palette.push_back(level * 0x010101);
    return palette;
}

// A form at another depth with every other field left as it was; deeper than 8 bits it carries no
// palette.
BmpForm formWith(uint16_t bitsPerPixel)
{
    BmpForm form;
    form.bitsPerPixel = bitsPerPixel;
    if (bitsPerPixel > 8)
        form.palette.clear();
    return form;
}

// The accepted forms: each hands on exactly the stars of headerCaseBitmap().
void addAcceptedCases(std::vector<BmpCase>& cases)
{
    // Every accepted form expects no printed text and the bitmap itself.
    const Bitmap bitmap = headerCaseBitmap();
    const uint32_t rgb565[3] = {0xF800, 0x07E0, 0x001F};
    const std::pair<std::string, BmpForm> forms[] = {
        {"skydump's own form", {}},
        {"1 bit, black first in the palette",
         {.palette = {BLACK, WHITE}, .inkIndex = 0, .paperIndex = 1}},
        {"1 bit, top down, colours counted, sizes 0",
         {.topDown = true, .colorsUsed = 2, .sizesFilled = false}},
        {"1 bit, 12-byte header", {.headerSize = 12}},
        {"1 bit, 108-byte header", {.headerSize = 108}},
        {"1 bit, 124-byte header", {.headerSize = 124}},
        {"bytes between the palette and the pixels", {.gap = 1000}},
        {"4 bits, 16 colours",
         {.bitsPerPixel = 4, .palette = sixteenColours(), .inkIndex = 3, .paperIndex = 9}},
        {"4 bits, 2 colours", {.bitsPerPixel = 4, .colorsUsed = 2}},
        {"8 bits, 256 grey levels",
         {.bitsPerPixel = 8, .palette = greyLevels(), .inkIndex = 0, .paperIndex = 255}},
        {"8 bits, 3 colours",
         {.bitsPerPixel = 8,
          .palette = {0x123456, BLACK, WHITE},
          .colorsUsed = 3,
          .paperIndex = 2}},
        {"16 bits, 5 bits a channel", {.bitsPerPixel = 16, .palette = {}}},
        {"16 bits, bit fields 5-6-5 after the header",
         {.bitsPerPixel = 16,
          .compression = 3,
          .palette = {},
          .masks = {rgb565[0], rgb565[1], rgb565[2]}}},
        {"16 bits, bit fields 5-6-5 in a 108-byte header",
         {.headerSize = 108,
          .bitsPerPixel = 16,
          .compression = 3,
          .palette = {},
          .masks = {rgb565[0], rgb565[1], rgb565[2]}}},
        {"24 bits, bottom up (Paint)", {.bitsPerPixel = 24, .palette = {}}},
        {"24 bits, top down", {.bitsPerPixel = 24, .topDown = true, .palette = {}}},
        {"24 bits, 12-byte header", {.headerSize = 12, .bitsPerPixel = 24, .palette = {}}},
        {"32 bits", {.bitsPerPixel = 32, .palette = {}}},
        {"32 bits, 10-bit bit fields in a 124-byte header",
         {.headerSize = 124,
          .bitsPerPixel = 32,
          .compression = 3,
          .palette = {},
          .masks = {0x3FF00000, 0x000FFC00, 0x000003FF}}},
    };
    for (const auto& [name, form] : forms)
        cases.push_back({name, bmpFile(bitmap, form), BitmapStatus::Ok, "", bitmap});
}

// Colours that are neither black nor white: the dark ones are stars, the light ones are
// not, and the warning counts them all.
void addColourCases(std::vector<BmpCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    // Every pixel is a midtone, so the warning counts all 800 * 400 = 320000 of them.
    const std::string pixels = std::to_string(800 * 400);
    BmpForm form = formWith(24);
    form.ink = 0x800000;   // dark red: 299 * 128 < 128000
    form.paper = 0xFFFFC0; // light yellow
    cases.push_back({"24 bits, dark red on light yellow", bmpFile(bitmap, form), BitmapStatus::Ok,
                     "Warning: " + pixels +
                         " pixels of the bitmap are neither black nor white; those darker "
                         "than mid-grey were taken as stars\n",
                     bitmap});
    // Grey 127 is darker than mid-grey, 128 is not; blue is dark, yellow light.
    Bitmap stars = bitmap;
    setPixel(stars, 100, 100);
    setPixel(stars, 102, 100);
    // Only these four pixels are midtones. Grey 127 and blue become stars, so the expected bitmap
    // gains columns 100 and 102.
    std::vector<OddPixel> odd = {
        {100, 100, 0x7F7F7F}, {101, 100, 0x808080}, {102, 100, 0x0000FF}, {103, 100, 0xFFFF00}};
    cases.push_back({"24 bits, greys either side of mid-grey", bmpFile(bitmap, formWith(24), odd),
                     BitmapStatus::Ok,
                     "Warning: 4 pixels of the bitmap are neither black nor white; those darker "
                     "than mid-grey were taken as stars\n",
                     stars});
    form = formWith(8);
    form.palette = greyLevels();
    form.inkIndex = 0;
    form.paperIndex = 255;
    // Index 0 is black itself, so only indices 127 and 128 are midtones and the warning counts 2;
    // index 0 still sets a star at column 102.
    cases.push_back({"8 bits, greys either side of mid-grey",
                     bmpFile(bitmap, form, {{100, 100, 127}, {101, 100, 128}, {102, 100, 0}}),
                     BitmapStatus::Ok,
                     "Warning: 2 pixels of the bitmap are neither black nor white; those darker "
                     "than mid-grey were taken as stars\n",
                     [&] {
                         Bitmap more = bitmap;
                         setPixel(more, 100, 100);
                         setPixel(more, 102, 100);
                         return more;
                     }()});
    form = BmpForm{};
    form.palette = {0x404040, 0xC0C0C0}; // dark and light grey
    form.inkIndex = 0;
    form.paperIndex = 1;
    cases.push_back({"1 bit, dark grey on light grey", bmpFile(bitmap, form), BitmapStatus::Ok,
                     "Warning: " + pixels +
                         " pixels of the bitmap are neither black nor white; those darker "
                         "than mid-grey were taken as stars\n",
                     bitmap});
}

// Bit fields with an alpha mask, as GIMP exports a map with an alpha channel: each pixel
// composited over white. The planet at column 20 erased to (0, 0, 0, 0) is empty space;
// black at alpha 128 composites to grey 127, a star, and at alpha 127 to grey 128, not
// one, and both are midtones; white half transparent stays white, and red fully
// transparent is white too: neither is a midtone.
void addAlphaCases(std::vector<BmpCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    Bitmap erased = bitmap;
    // The base bitmap sets the pixel at column 20, row 349 from the top. Erased to full
    // transparency, it must be handed on white.
    clearPixel(erased, 20, 349);
    const std::vector<OddPixel> odd = {{20, 349, BLACK, 0},
                                       {100, 100, BLACK, 128},
                                       {101, 100, BLACK, 127},
                                       {102, 100, WHITE, 100},
                                       {103, 100, 0xFF0000, 0}};
    Bitmap stars = erased;
    setPixel(stars, 100, 100);
    BmpForm gimp = formWith(32);
    gimp.headerSize = 124;
    gimp.compression = 3;
    gimp.masks[0] = 0x00FF0000;
    gimp.masks[1] = 0x0000FF00;
    gimp.masks[2] = 0x000000FF;
    gimp.alphaMask = 0xFF000000;
    cases.push_back({"32 bits, an alpha mask in a 124-byte header (GIMP)",
                     bmpFile(bitmap, gimp, odd), BitmapStatus::Ok,
                     "Warning: 2 pixels of the bitmap are neither black nor white; those darker "
                     "than mid-grey were taken as stars\n",
                     stars});
    BmpForm argb1555 = formWith(16);
    argb1555.headerSize = 108;
    argb1555.compression = 3;
    argb1555.masks[0] = 0x7C00;
    argb1555.masks[1] = 0x03E0;
    argb1555.masks[2] = 0x001F;
    argb1555.alphaMask = 0x8000;
    // With a 1-bit alpha mask, alpha 0 scales to a clear bit, so the erased black pixel composites
    // to white and no pixel is a midtone.
    cases.push_back({"16 bits, a 1-bit alpha mask in a 108-byte header",
                     bmpFile(bitmap, argb1555, {{20, 349, BLACK, 0}}), BitmapStatus::Ok, "",
                     erased});
    // Without bit fields, or with a mask of several runs, there is no alpha channel: the
    // erased pixel is the black it stores.
    BmpForm noFields = gimp;
    // Compression 0 keeps the 124-byte header and its alpha mask but drops bit fields. The value
    // written is still pure black, since alpha 0 adds no bits.
    noFields.compression = 0;
    cases.push_back({"32 bits, an alpha mask without bit fields is not read",
                     bmpFile(bitmap, noFields, {{20, 349, BLACK, 0}}), BitmapStatus::Ok, "",
                     bitmap});
    BmpForm twoRuns = gimp;
    // 0xF3000000 holds two separate runs of set bits.
    twoRuns.alphaMask = 0xF3000000;
    cases.push_back({"32 bits, an alpha mask of two runs is not read",
                     bmpFile(bitmap, twoRuns, {{20, 349, BLACK, 0}}), BitmapStatus::Ok, "",
                     bitmap});
}

// A 12-byte header cannot count its colours: the palette ends where the pixels begin.
void addShortCorePaletteCases(std::vector<BmpCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    BmpForm form = formWith(8);
    form.headerSize = 12;
    form.palette = greyLevels();
    // Keeps 252 grey levels and makes the last one white. The offset becomes 14 + 12 + 252 * 3 =
    // 782, and the reader must take the palette's length from it.
    form.palette.resize(252);
    form.palette.back() = WHITE;
    form.inkIndex = 0;
    form.paperIndex = 251;
    cases.push_back({"8 bits, 12-byte header, 252 colours before the pixels (offset 782)",
                     bmpFile(bitmap, form), BitmapStatus::Ok, "", bitmap});
    form = BmpForm{};
    form.headerSize = 12;
    form.palette = {WHITE};
    // With a one-colour core palette, the offset 14 + 12 + 3 = 29 leaves room for a single entry.
    // The first star, at column 20, row 349 from the top, uses index 1.
    cases.push_back(
        {"1 bit, 12-byte header, 1 colour before the pixels", bmpFile(bitmap, form),
         BitmapStatus::BmpColourOutsidePalette,
         "Error: bmp palette has 1 colours, but the pixel at column 20, row 349 from the top "
         "has colour 1\n",
         blankBitmap(800, 400)});
    form = BmpForm{};
    form.headerSize = 12;
    // An offset of 20 lies before the 32 bytes that the headers and a 2-colour core palette take.
    form.pixelOffset = 20;
    cases.push_back({"1 bit, 12-byte header, pixel offset inside the headers",
                     bmpFile(bitmap, form), BitmapStatus::BmpOffsetInHeader,
                     "Error: bmp pixel offset is 20 (expected at least 32, after its headers and "
                     "palette)\n",
                     blankBitmap(800, 400)});
}

} // namespace

namespace
{

// A copy of `bytes` kept to its first `length` bytes.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

// Depths the reader refuses whatever the header, and those it refuses in a 12-byte one.
const uint16_t REFUSED_DEPTHS[] = {0, 2, 12, 48, 64};
const uint16_t NOT_WITH_A_12_BYTE_HEADER[] = {16, 32};

// The refusals of the header's fields, each with its exact message.
void addFieldRefusals(std::vector<BmpCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    const Bitmap none = blankBitmap(800, 400);
    // Each refusal expects the all-white 800 x 400 bitmap, because no row is handed on.
    auto refused = [&](const std::string& name, const BmpForm& form, BitmapStatus status,
                       const std::string& message) {
        cases.push_back({name, bmpFile(bitmap, form), status, message, none});
    };
    const std::string sizes = " (expected 12, 40, 108 or 124)\n";
    // None of these sizes is 12, 40, 108 or 124. Below 40 the full 40 bytes are still written, so
    // only the stated size differs.
    for (uint32_t size : {0u, 16u, 52u, 56u, 64u, 125u}) {
        BmpForm form;
        form.headerSize = size;
        refused(std::to_string(size) + "-byte header", form, BitmapStatus::BmpHeaderSize,
                "Error: bmp header size is " + std::to_string(size) + " bytes" + sizes);
    }
    BmpForm form;
    form.planes = 2;
    refused("2 planes", form, BitmapStatus::BmpPlanes,
            "Error: bmp plane count is 2 (expected 1)\n");
    for (uint16_t bits : REFUSED_DEPTHS) {
        form = formWith(bits);
        refused(std::to_string(bits) + " bits per pixel", form, BitmapStatus::BmpBitDepth,
                "Error: bmp bit depth is " + std::to_string(bits) +
                    " (expected 1, 4, 8, 16, 24 or 32)\n");
    }
    for (uint16_t bits : NOT_WITH_A_12_BYTE_HEADER) {
        form = formWith(bits);
        form.headerSize = 12;
        refused(std::to_string(bits) + " bits per pixel, 12-byte header", form,
                BitmapStatus::BmpBitDepth,
                "Error: bmp bit depth is " + std::to_string(bits) +
                    " (expected 1, 4, 8 or 24 with a 12-byte header)\n");
    }
    struct Compression {
        uint32_t type;
        uint16_t bits;
        const char* name;
    };
    // Run-length, JPEG and PNG are refused at any depth, bit fields at depths other than 16 or 32,
    // and types past those named. At 0 bits no pixel bytes follow.
    const Compression compressions[] = {
        {1, 8, "RLE8"},
        {2, 4, "RLE4"},
        {4, 24, "JPEG"},
        {5, 24, "PNG"},
        {4, 0, "JPEG"},
        {5, 0, "PNG"},
        {3, 24, "bit fields"},
        {3, 8, "bit fields"},
        {6, 32, "of an unknown kind"},
        {11, 32, "of an unknown kind"},
    };
    for (const Compression& c : compressions) {
        form = formWith(c.bits);
        form.compression = c.type;
        refused(std::string("compression ") + c.name + " at " + std::to_string(c.bits) + " bits",
                form, BitmapStatus::BmpCompression,
                "Error: bmp compression is " + std::string(c.name) + " (type " +
                    std::to_string(c.type) + ") at " + std::to_string(c.bits) +
                    " bits per pixel (expected none, or bit fields at 16 or 32 bits per pixel)\n");
    }
    struct Masks {
        uint16_t bits;
        uint32_t masks[3];
        const char* channel;
        const char* mask;
    };
    // In each set, the channels before the named one pass. A zero green mask has no run, 0xF0F0
    // has two runs, 0x1F0000 lies above 16 bits, and 0x80000001 is two runs at either end.
    const Masks masks[] = {
        {16, {0xF800, 0, 0x001F}, "green", "0x00000000"},
        {16, {0xF0F0, 0x0700, 0x000F}, "red", "0x0000F0F0"},
        {16, {0xF800, 0x07E0, 0x1F0000}, "blue", "0x001F0000"},
        {32, {0xFF0000, 0xFF00, 0x80000001}, "blue", "0x80000001"},
    };
    for (const Masks& m : masks) {
        form = formWith(m.bits);
        form.compression = 3;
        std::copy(m.masks, m.masks + 3, form.masks);
        refused(std::string(m.channel) + " mask " + m.mask + " at " + std::to_string(m.bits) +
                    " bits",
                form, BitmapStatus::BmpMask,
                "Error: bmp " + std::string(m.channel) + " mask is " + m.mask +
                    " (expected one run of set bits within the " + std::to_string(m.bits) +
                    " bits of a pixel)\n");
    }
    // Each colorsUsed is one past what the depth can index; 2, 16 and 256 are the limits at 1, 4
    // and 8 bits.
    for (const auto& [bits, colours] : {std::pair<uint16_t, uint32_t>{1, 3}, {4, 17}, {8, 257}}) {
        form = formWith(bits);
        form.colorsUsed = colours;
        refused(std::to_string(colours) + " colours at " + std::to_string(bits) + " bits", form,
                BitmapStatus::BmpPaletteSize,
                "Error: bmp palette has " + std::to_string(colours) +
                    " colours (expected at most " + std::to_string(1u << bits) + " at " +
                    std::to_string(bits) + " bits per pixel)\n");
    }
}

// Sizes that differ from the map's, offsets and lengths that do not hold the pixels, and
// pixels of no colour.
void addLayoutRefusals(std::vector<BmpCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    const Bitmap none = blankBitmap(800, 400);
    const std::string wrongSize = "Error: bmp file is wrong size (expected 800x400, got ";
    struct Size {
        int64_t width;
        int64_t height;
        bool topDown;
        const char* got;
    };
    // 0xFFFFFCE0, read as a signed 32-bit width, is -800. A top-down height of 0x80000000 is
    // written as uint32(-2147483648) = 0x80000000 and reported negated as 2147483648.
    const Size sizes[] = {{400, 800, false, "400x800"},
                          {800, 800, true, "800x800"},
                          {800, 0, false, "800x0"},
                          {0xFFFFFCE0, 400, false, "-800x400"},
                          {800, 0x80000000, true, "800x2147483648"},
                          {800, 401, false, "800x401"}};
    for (const Size& size : sizes) {
        BmpForm form;
        form.width = size.width;
        form.height = size.height;
        form.topDown = size.topDown;
        cases.push_back({std::string("stated size ") + size.got, bmpFile(bitmap, form),
                         BitmapStatus::WrongSize, wrongSize + size.got + ")\n", none});
    }
    // A form refused with `message`, with `odd` pixels painted over the bitmap.
    auto refused = [&](const char* name, const BmpForm& form, const std::vector<OddPixel>& odd,
                       BitmapStatus status, const char* message) {
        cases.push_back({name, bmpFile(bitmap, form, odd), status, message, none});
    };
    // An offset of 61 falls one byte short of the 62 that the 1-bit form's headers and palette
    // take.
    refused(
        "pixel offset inside the palette", {.pixelOffset = 61}, {}, BitmapStatus::BmpOffsetInHeader,
        "Error: bmp pixel offset is 61 (expected at least 62, after its headers and palette)\n");
    // The offset lies past the 62 + 40000 = 40062 bytes of the file.
    refused("pixel offset past the end", {.pixelOffset = 1000000}, {},
            BitmapStatus::BmpOffsetBeyondEnd,
            "Error: bmp pixel offset is 1000000, beyond the end of the file (40062 bytes)\n");
    // Index 1 in a palette of one colour; index 200 in a palette of 3.
    refused("1 bit, a star of no colour", {.palette = {WHITE}, .colorsUsed = 1}, {},
            BitmapStatus::BmpColourOutsidePalette,
            "Error: bmp palette has 1 colours, but the pixel at column 20, row 349 from the top "
            "has colour 1\n");
    refused("8 bits, a pixel of no colour",
            {.bitsPerPixel = 8, .palette = {WHITE, BLACK, 0x808080}, .colorsUsed = 3},
            {{799, 399, 200}}, BitmapStatus::BmpColourOutsidePalette,
            "Error: bmp palette has 3 colours, but the pixel at column 799, row 399 from the top "
            "has colour 200\n");
    std::vector<uint8_t> whole = bmpFile(bitmap);
    const std::string cutHeader = "Error: bmp header is cut short (expected ";
    const std::string cutPixels = "Error: bmp pixels are cut short (expected 40000 bytes, got ";
    // The first 18 bytes are the file header and the header size field. Once those are in, the
    // header size of 40 raises the need to 54, and the 2-entry palette then raises it to 62. From
    // 62 bytes on, only pixel bytes are missing, out of 40000.
    const std::pair<size_t, std::string> cuts[] = {
        {2, cutHeader + "18 bytes, got 2)\n"},
        {17, cutHeader + "18 bytes, got 17)\n"},
        {18, cutHeader + "54 bytes, got 18)\n"},
        {53, cutHeader + "54 bytes, got 53)\n"},
        {54, cutHeader + "62 bytes, got 54)\n"},
        {61, cutHeader + "62 bytes, got 61)\n"},
        {62, cutPixels + "0)\n"},
        {63, cutPixels + "1)\n"},
        {40061, cutPixels + "39999)\n"},
    };
    // Lengths under 62 end within the headers or the palette; longer ones end within the pixels.
    for (const auto& [length, message] : cuts)
        cases.push_back({"cut to " + std::to_string(length) + " bytes", cut(whole, length),
                         length < 62 ? BitmapStatus::BmpHeaderCut : BitmapStatus::BmpShortPixels,
                         message, none});
    // Bytes that start with B but not BM are refused as not being a PBM P4 file.
    cases.push_back(
        {"B without M", {'B', 'A', '\n'}, BitmapStatus::NotP4, "Error: not a PBM(4) file\n", none});
}

} // namespace

const std::vector<BmpCase>& bmpCases()
{
    // Built on the first call and kept for the life of the program, in the order the groups are
    // added.
    static const std::vector<BmpCase> cases = [] {
        std::vector<BmpCase> all;
        addAcceptedCases(all);
        addColourCases(all);
        addAlphaCases(all);
        addShortCorePaletteCases(all);
        addFieldRefusals(all);
        addLayoutRefusals(all);
        return all;
    }();
    return cases;
}
