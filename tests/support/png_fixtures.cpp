#include "png_fixtures.h"

#include "pbm_fixtures.h"

#include <algorithm>
#include <csetjmp>
#include <map>
#include <png.h>
#include <set>
#include <zlib.h>

namespace
{

uint32_t largestSample(int bitDepth)
{
    return (uint32_t(1) << bitDepth) - 1;
}

bool hasAlpha(int colourType)
{
    return colourType == 4 || colourType == 6;
}

uint32_t samplesPerPixel(int colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// Black or white as samples of the form: palette index 1 or 0; every colour sample 0 or
// the largest, alpha the largest.
std::vector<uint16_t> plainSamples(const PngForm& form, bool black)
{
    if (form.colourType == 3)
        return {uint16_t(black ? 1 : 0)};
    uint16_t largest = uint16_t(largestSample(form.bitDepth));
    std::vector<uint16_t> samples(samplesPerPixel(form.colourType), black ? 0 : largest);
    if (hasAlpha(form.colourType))
        samples.back() = largest;
    return samples;
}

// Stores the samples of pixel `column` into a row of the form, packed as PNG packs them:
// the leftmost pixel in the most significant bits of a byte, 16-bit samples big-endian.
void putPixel(std::vector<uint8_t>& row, const PngForm& form, uint32_t column,
              const std::vector<uint16_t>& samples)
{
    uint32_t count = samplesPerPixel(form.colourType);
    uint32_t bits = uint32_t(form.bitDepth);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = i < samples.size() ? samples[i] : 0;
        uint64_t bit = (uint64_t(column) * count + i) * bits;
        if (bits == 16) {
            row[bit / 8] = uint8_t(value >> 8);
            row[bit / 8 + 1] = uint8_t(value);
        } else if (bits == 8) {
            row[bit / 8] = uint8_t(value);
        } else {
            uint32_t shift = 8 - bits - uint32_t(bit % 8);
            row[bit / 8] |= uint8_t((value & largestSample(form.bitDepth)) << shift);
        }
    }
}

void appendOutput(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void flushNothing(png_structp) {}

void stopOnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Everything the writer is given, prepared before libpng runs: no object with a
// destructor lives across its setjmp in writeWithLibpng.
struct Prepared {
    const PngForm* form;
    uint32_t width;
    uint32_t height;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    png_color_16 transparent;
    std::vector<uint8_t>* out;
};

bool writeWithLibpng(Prepared& p)
{
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, stopOnError, ignoreWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const PngForm& form = *p.form;
    png_set_write_fn(png, p.out, appendOutput, flushNothing);
    // Pixels of no colour are written too, for the reader to refuse; and maps wider than
    // libpng's default limit.
    png_set_check_for_invalid_index(png, 0);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(png, info, p.width, p.height, form.bitDepth, form.colourType,
                 form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (form.colourType == 3)
        png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
    if (!p.alpha.empty())
        png_set_tRNS(png, info, p.alpha.data(), int(p.alpha.size()), nullptr);
    if (!form.transparent.empty())
        png_set_tRNS(png, info, nullptr, 0, &p.transparent);
    png_write_info(png, info);
    int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (std::vector<uint8_t>& row : p.rows)
            png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::vector<uint8_t> pngFile(const Bitmap& bitmap, const PngForm& form,
                             const std::vector<OddPngPixel>& odd)
{
    std::vector<uint8_t> out;
    Prepared p{&form, bitmap.geometry.width, bitmap.geometry.height, {}, {}, {}, {}, &out};
    std::vector<uint16_t> ink = form.ink.empty() ? plainSamples(form, true) : form.ink;
    std::vector<uint16_t> paper = form.paper.empty() ? plainSamples(form, false) : form.paper;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint16_t>> oddAt;
    for (const OddPngPixel& o : odd)
        oddAt[{o.column, o.row}] = o.samples;
    uint64_t rowBytes =
        (uint64_t(p.width) * samplesPerPixel(form.colourType) * uint32_t(form.bitDepth) + 7) / 8;
    // Black as 1 and white as 0 at one bit: the rows are the raster's as they are.
    bool asTheyAre = form.bitDepth == 1 && ink == std::vector<uint16_t>{1} &&
                     paper == std::vector<uint16_t>{0} && odd.empty();
    for (uint32_t row = 0; row < p.height; ++row) {
        if (asTheyAre) {
            auto start = bitmap.raster.begin() + std::ptrdiff_t(pixelByte(bitmap.geometry, row, 0));
            p.rows.emplace_back(start, start + std::ptrdiff_t(rowBytes));
            continue;
        }
        std::vector<uint8_t> bytes(rowBytes, 0);
        for (uint32_t column = 0; column < p.width; ++column) {
            auto found = oddAt.empty() ? oddAt.end() : oddAt.find({column, row});
            putPixel(bytes, form, column,
                     found != oddAt.end()           ? found->second
                     : pixelAt(bitmap, column, row) ? ink
                                                    : paper);
        }
        p.rows.push_back(std::move(bytes));
    }
    for (const PngEntry& entry : form.palette) {
        p.palette.push_back(
            {uint8_t(entry.colour >> 16), uint8_t(entry.colour >> 8), uint8_t(entry.colour)});
        if (p.alpha.size() < form.alphaEntries)
            p.alpha.push_back(entry.alpha);
    }
    if (form.transparent.size() == 1)
        p.transparent.gray = form.transparent[0];
    if (form.transparent.size() == 3) {
        p.transparent.red = form.transparent[0];
        p.transparent.green = form.transparent[1];
        p.transparent.blue = form.transparent[2];
    }
    if (!writeWithLibpng(p))
        out.clear();
    return out;
}

namespace
{

uint32_t be32(const std::vector<uint8_t>& bytes, uint64_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
}

void putBe32(std::vector<uint8_t>& bytes, uint32_t value)
{
    // Inserted as four bytes at once: GCC 12 at -O3 takes a push_back onto an empty
    // vector for a write past its end and warns (-Wstringop-overflow).
    const uint8_t be[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                           uint8_t(value)};
    bytes.insert(bytes.end(), be, be + 4);
}

const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

bool pngChunks(const std::vector<uint8_t>& bytes, std::vector<PngChunk>& chunks)
{
    chunks.clear();
    if (bytes.size() < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, bytes.begin()))
        return false;
    uint64_t at = 8;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            return false;
        uint32_t length = be32(bytes, at);
        if (bytes.size() - at - 12 < length)
            return false;
        PngChunk chunk{std::string(bytes.begin() + std::ptrdiff_t(at + 4),
                                   bytes.begin() + std::ptrdiff_t(at + 8)),
                       std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at + 8),
                                            bytes.begin() + std::ptrdiff_t(at + 8 + length)),
                       at, be32(bytes, at + 8 + length)};
        chunks.push_back(chunk);
        at += 12 + uint64_t(length);
        if (chunk.type == "IEND")
            break;
    }
    return true;
}

std::string pngForm(const std::vector<uint8_t>& bytes)
{
    std::vector<PngChunk> chunks;
    if (!pngChunks(bytes, chunks) || chunks.empty() || chunks[0].data.size() != 13)
        return "not a PNG";
    const std::vector<uint8_t>& header = chunks[0].data;
    return std::to_string(header[9]) + " " + std::to_string(header[8]) + " " +
           std::to_string(header[12]);
}

// Worked out bit by bit here, by the definition (the reflected polynomial 0xEDB88320),
// not by the zlib the writer under test uses.
uint32_t pngCrc(const PngChunk& chunk)
{
    uint32_t crc = 0xFFFFFFFF;
    auto add = [&crc](uint8_t byte) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
    };
    for (char c : chunk.type)
        add(uint8_t(c));
    for (uint8_t byte : chunk.data)
        add(byte);
    return crc ^ 0xFFFFFFFF;
}

std::vector<uint8_t> withPngChunk(const std::vector<uint8_t>& bytes, const std::string& type,
                                  const std::vector<uint8_t>& data, const std::string& before)
{
    std::vector<PngChunk> chunks;
    pngChunks(bytes, chunks);
    uint64_t at = bytes.size();
    for (const PngChunk& chunk : chunks)
        if (chunk.type == before) {
            at = chunk.offset;
            break;
        }
    PngChunk inserted{type, data, at, 0};
    uint32_t crc = pngCrc(inserted);
    std::vector<uint8_t> framed;
    putBe32(framed, uint32_t(data.size()));
    framed.insert(framed.end(), type.begin(), type.end());
    framed.insert(framed.end(), data.begin(), data.end());
    putBe32(framed, crc);
    std::vector<uint8_t> result(bytes.begin(), bytes.begin() + std::ptrdiff_t(at));
    result.insert(result.end(), framed.begin(), framed.end());
    result.insert(result.end(), bytes.begin() + std::ptrdiff_t(at), bytes.end());
    return result;
}

void fixPngCrcs(std::vector<uint8_t>& bytes)
{
    std::vector<PngChunk> chunks;
    pngChunks(bytes, chunks);
    for (const PngChunk& chunk : chunks) {
        uint32_t crc = pngCrc(chunk);
        uint64_t at = chunk.offset + 8 + chunk.data.size();
        for (int i = 0; i < 4; ++i)
            bytes[at + uint64_t(i)] = uint8_t(crc >> (24 - 8 * i));
    }
}

bool inflatePngData(const std::vector<PngChunk>& chunks, std::vector<uint8_t>& rows)
{
    std::vector<uint8_t> stream;
    for (const PngChunk& chunk : chunks)
        if (chunk.type == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    rows.clear();
    z_stream inflater{};
    if (inflateInit(&inflater) != Z_OK)
        return false;
    inflater.next_in = stream.data();
    inflater.avail_in = uInt(stream.size());
    int result = Z_OK;
    uint8_t piece[65536];
    while (result == Z_OK) {
        inflater.next_out = piece;
        inflater.avail_out = sizeof piece;
        result = inflate(&inflater, Z_NO_FLUSH);
        rows.insert(rows.end(), piece, piece + (sizeof piece - inflater.avail_out));
    }
    // The stream must end exactly where the data ends.
    bool whole = result == Z_STREAM_END && inflater.avail_in == 0;
    inflateEnd(&inflater);
    return whole;
}

namespace
{

std::vector<uint8_t> be32Bytes(uint32_t value)
{
    std::vector<uint8_t> bytes;
    putBe32(bytes, value);
    return bytes;
}

// The rows as a PNG filters them with filter 0: a zero byte, then the row.
std::vector<uint8_t> filteredRows(const Bitmap& bitmap)
{
    std::vector<uint8_t> rows;
    for (uint32_t row = 0; row < bitmap.geometry.height; ++row) {
        rows.push_back(0);
        auto start = bitmap.raster.begin() + std::ptrdiff_t(pixelByte(bitmap.geometry, row, 0));
        rows.insert(rows.end(), start, start + bitmap.geometry.stride);
    }
    return rows;
}

} // namespace

std::string skydumpPngMismatch(const std::vector<uint8_t>& bytes, const Bitmap& bitmap)
{
    std::vector<PngChunk> chunks;
    if (!pngChunks(bytes, chunks))
        return "no PNG signature, or a chunk cut short";
    if (chunks.size() < 4)
        return std::to_string(chunks.size()) + " chunks";
    if (chunks.back().type != "IEND" || chunks.back().offset + 12 != bytes.size())
        return "not ended by IEND";
    std::vector<uint8_t> header = be32Bytes(bitmap.geometry.width);
    for (uint8_t byte : be32Bytes(bitmap.geometry.height))
        header.push_back(byte);
    header.insert(header.end(), {1, 3, 0, 0, 0}); // 1 bit, palette, deflate, filter 0, no Adam7
    if (chunks[0].type != "IHDR" || chunks[0].data != header)
        return "IHDR is not the one expected";
    if (chunks[1].type != "PLTE" ||
        chunks[1].data != std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 0})
        return "PLTE is not white, black";
    for (size_t i = 2; i + 1 < chunks.size(); ++i) {
        if (chunks[i].type != "IDAT")
            return "chunk " + std::to_string(i) + " is " + chunks[i].type;
        if (i + 2 < chunks.size() && chunks[i].data.size() != chunks[2].data.size())
            return "IDAT chunk " + std::to_string(i) + " is shorter than the first";
    }
    for (const PngChunk& chunk : chunks)
        if (chunk.crc != pngCrc(chunk))
            return chunk.type + " at " + std::to_string(chunk.offset) + " has a wrong CRC";
    std::vector<uint8_t> rows;
    if (!inflatePngData(chunks, rows))
        return "the image data does not inflate";
    if (rows != filteredRows(bitmap))
        return "the image data is not the bitmap's rows";
    return "";
}

PngForm formOf(int colourType, int bitDepth, bool interlaced)
{
    PngForm form;
    form.colourType = colourType;
    form.bitDepth = bitDepth;
    form.interlaced = interlaced;
    if (colourType != 3)
        form.palette.clear();
    return form;
}

namespace
{

constexpr uint32_t WHITE_RGB = 0xFFFFFF;
constexpr uint32_t BLACK_RGB = 0x000000;

// A palette of `count` greys from black to white, as a depth of `bits` holds them.
std::vector<PngEntry> greyPalette(uint32_t count)
{
    std::vector<PngEntry> palette;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t level = count == 1 ? 255 : i * 255 / (count - 1);
        palette.push_back({level * 0x010101});
    }
    return palette;
}

std::string midtones(uint64_t count)
{
    return "Warning: " + std::to_string(count) +
           " pixels of the bitmap are neither black nor white; those darker than mid-grey "
           "were taken as stars\n";
}

// The accepted forms, each written plain and interlaced: every colour type at every
// depth it has. Each hands on exactly the stars of headerCaseBitmap().
void addAcceptedCases(std::vector<PngCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    PngForm blackFirst = formOf(3, 1);
    blackFirst.palette = {{BLACK_RGB}, {WHITE_RGB}};
    blackFirst.ink = {0};
    blackFirst.paper = {1};
    PngForm shortPalette = formOf(3, 8);
    shortPalette.palette = {{0x123456}, {BLACK_RGB}, {WHITE_RGB}};
    shortPalette.paper = {2};
    const std::pair<std::string, PngForm> forms[] = {
        {"skydump's own form", formOf(3, 1)},
        {"1-bit palette, black first", blackFirst},
        {"2-bit palette of 4 greys",
         [] {
             PngForm f = formOf(3, 2);
             f.palette = greyPalette(4);
             f.ink = {0};
             f.paper = {3};
             return f;
         }()},
        {"4-bit palette of 2 colours", formOf(3, 4)},
        {"8-bit palette of 256 greys",
         [] {
             PngForm f = formOf(3, 8);
             f.palette = greyPalette(256);
             f.ink = {0};
             f.paper = {255};
             return f;
         }()},
        {"8-bit palette of 3 colours", shortPalette},
        {"1-bit grey", formOf(0, 1)},
        {"2-bit grey", formOf(0, 2)},
        {"4-bit grey", formOf(0, 4)},
        {"8-bit grey", formOf(0, 8)},
        {"16-bit grey", formOf(0, 16)},
        {"8-bit RGB", formOf(2, 8)},
        {"16-bit RGB", formOf(2, 16)},
        {"8-bit grey and alpha", formOf(4, 8)},
        {"16-bit grey and alpha", formOf(4, 16)},
        {"8-bit RGBA", formOf(6, 8)},
        {"16-bit RGBA", formOf(6, 16)},
    };
    for (const auto& [name, form] : forms)
        for (bool interlaced : {false, true}) {
            PngForm written = form;
            written.interlaced = interlaced;
            cases.push_back({name + (interlaced ? ", interlaced" : ""), pngFile(bitmap, written),
                             BitmapStatus::Ok, "", bitmap});
        }
}

// Grey, colour and transparency: a pixel is a star when it is dark after compositing
// over white, and the warning counts the pixels neither black nor white after it. The
// planet at column 20, row 349 is the one made transparent.
void addColourCases(std::vector<PngCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    Bitmap erased = bitmap;
    clearPixel(erased, 20, 349);
    auto with = [](Bitmap b, std::initializer_list<Pixel> pixels) {
        for (const Pixel& p : pixels)
            setPixel(b, p.column, p.row);
        return b;
    };
    auto add = [&cases, &bitmap](const std::string& name, const PngForm& form,
                                 const std::vector<OddPngPixel>& odd, const std::string& message,
                                 const Bitmap& stars) {
        for (bool interlaced : {false, true}) {
            PngForm written = form;
            written.interlaced = interlaced;
            cases.push_back({name + (interlaced ? ", interlaced" : ""),
                             pngFile(bitmap, written, odd), BitmapStatus::Ok, message, stars});
        }
    };
    // Erased as GIMP erases: (0, 0, 0, 0). Black at alpha 128 composites to grey 127, a
    // star, at 127 to grey 128, not one; both are midtones. White half transparent stays
    // white, red fully transparent is white: neither is a midtone.
    const std::vector<OddPngPixel> alphas = {{20, 349, {0, 0, 0, 0}},
                                             {100, 100, {0, 0, 0, 128}},
                                             {101, 100, {0, 0, 0, 127}},
                                             {102, 100, {255, 255, 255, 100}},
                                             {103, 100, {255, 0, 0, 0}}};
    add("8-bit RGBA, erased and half transparent pixels", formOf(6, 8), alphas, midtones(2),
        with(erased, {{100, 100}}));
    // At 16 bits, black at alpha a composites to 65535 - a: a star from 32640 on.
    add("16-bit RGBA, alpha either side of mid-grey", formOf(6, 16),
        {{20, 349, {0, 0, 0, 0}}, {100, 100, {0, 0, 0, 32640}}, {101, 100, {0, 0, 0, 32639}}},
        midtones(2), with(erased, {{100, 100}}));
    add("8-bit grey and alpha, erased and half transparent pixels", formOf(4, 8),
        {{20, 349, {0, 0}}, {100, 100, {0, 128}}, {101, 100, {0, 127}}, {102, 100, {255, 1}}},
        midtones(2), with(erased, {{100, 100}}));
    add("8-bit grey, greys either side of mid-grey", formOf(0, 8),
        {{100, 100, {127}}, {101, 100, {128}}}, midtones(2), with(bitmap, {{100, 100}}));
    add("2-bit grey, dark grey a star, light grey not", formOf(0, 2),
        {{100, 100, {1}}, {101, 100, {2}}}, midtones(2), with(bitmap, {{100, 100}}));
    add("16-bit grey, greys either side of mid-grey", formOf(0, 16),
        {{100, 100, {32895}}, {101, 100, {32896}}}, midtones(2), with(bitmap, {{100, 100}}));
    add("8-bit RGB, dark blue a star, yellow not", formOf(2, 8),
        {{100, 100, {0, 0, 255}}, {101, 100, {255, 255, 0}}}, midtones(2),
        with(bitmap, {{100, 100}}));
    PngForm darkOnLight = formOf(3, 1);
    darkOnLight.palette = {{0xC0C0C0}, {0x404040}};
    add("1-bit palette, dark grey on light grey", darkOnLight, {}, midtones(800 * 400), bitmap);

    // tRNS: a palette entry or a colour made transparent, storing black.
    PngForm clearIndex = formOf(3, 2);
    clearIndex.palette = {{WHITE_RGB}, {BLACK_RGB}, {BLACK_RGB, 0}, {BLACK_RGB, 128}};
    clearIndex.alphaEntries = 4;
    add("2-bit palette with tRNS, a transparent index storing black", clearIndex,
        {{20, 349, {2}}, {100, 100, {3}}}, midtones(1), with(erased, {{100, 100}}));
    PngForm shortAlpha = formOf(3, 8);
    shortAlpha.palette = {{BLACK_RGB, 0}, {WHITE_RGB}, {BLACK_RGB}};
    shortAlpha.alphaEntries = 1;
    shortAlpha.ink = {2};
    shortAlpha.paper = {1};
    add("8-bit palette, tRNS for its first entry only", shortAlpha, {{20, 349, {0}}}, "", erased);
    PngForm clearGrey = formOf(0, 8);
    clearGrey.transparent = {0};
    clearGrey.ink = {1};
    add("8-bit grey with tRNS, black transparent", clearGrey, {{20, 349, {0}}}, midtones(1),
        erased);
    PngForm clearGrey16 = formOf(0, 16);
    clearGrey16.transparent = {0};
    add("16-bit grey with tRNS, black transparent", clearGrey16, {{100, 100, {1}}}, midtones(1),
        with(blankBitmap(800, 400), {{100, 100}}));
    PngForm clearBit = formOf(0, 1);
    clearBit.transparent = {0};
    add("1-bit grey with tRNS, black transparent", clearBit, {}, "", blankBitmap(800, 400));
    PngForm clearRgb = formOf(2, 8);
    clearRgb.transparent = {0, 0, 0};
    clearRgb.ink = {1, 1, 1};
    add("8-bit RGB with tRNS, black transparent", clearRgb, {{20, 349, {0, 0, 0}}}, midtones(1),
        erased);
}

} // namespace

namespace
{

// The first chunk of `type` in `bytes` (which must have one).
PngChunk chunkOf(const std::vector<uint8_t>& bytes, const std::string& type)
{
    std::vector<PngChunk> chunks;
    pngChunks(bytes, chunks);
    for (const PngChunk& chunk : chunks)
        if (chunk.type == type)
            return chunk;
    return PngChunk{"", {}, 0, 0};
}

// `bytes` with the byte at `offset` of the data of the first chunk of `type` changed by
// `change` (added, modulo 256), the CRC made to match where `fixCrc`.
std::vector<uint8_t> withChangedByte(std::vector<uint8_t> bytes, const std::string& type,
                                     uint64_t offset, uint8_t change, bool fixCrc)
{
    PngChunk chunk = chunkOf(bytes, type);
    bytes[chunk.offset + 8 + offset] = uint8_t(bytes[chunk.offset + 8 + offset] + change);
    if (fixCrc)
        fixPngCrcs(bytes);
    return bytes;
}

// `bytes` without the first chunk of `type`.
std::vector<uint8_t> withoutChunk(std::vector<uint8_t> bytes, const std::string& type)
{
    PngChunk chunk = chunkOf(bytes, type);
    auto start = bytes.begin() + std::ptrdiff_t(chunk.offset);
    bytes.erase(start, start + std::ptrdiff_t(12 + chunk.data.size()));
    return bytes;
}

std::vector<uint8_t> cutTo(std::vector<uint8_t> bytes, uint64_t length)
{
    bytes.resize(length);
    return bytes;
}

// IHDR's data rewritten by `change`, its CRC made to match.
template <typename Change>
std::vector<uint8_t> withHeader(std::vector<uint8_t> bytes, Change change)
{
    change(bytes.data() + 16);
    fixPngCrcs(bytes);
    return bytes;
}

void storeBe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (24 - 8 * i));
}

std::string cutShort(uint64_t bytes);

// Chunks that are skipped unread, whatever they hold, and bytes after IEND.
void addIgnoredChunkCases(std::vector<PngCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    std::vector<uint8_t> file = pngFile(bitmap);
    const std::pair<const char*, std::vector<uint8_t>> before[] = {
        {"gAMA", {0, 0}},               // too short to be a gamma
        {"sRGB", {99}},                 // no rendering intent
        {"iCCP", {'x', 0, 0, 1, 2, 3}}, // not a compressed profile
        {"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}},
        {"zTXt", {'k', 0, 0, 0xFF, 0xFF}}, // not compressed text
        {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
        {"eXIf", {'M', 'M', 0, 42}},
        {"bKGD", {0}},       // a background of index 0
        {"prVt", {1, 2, 3}}, // an ancillary chunk of no one's
    };
    for (const auto& [type, data] : before)
        file = withPngChunk(file, type, data, "IDAT");
    // Larger than libpng may take into memory for a chunk: it is not taken.
    file = withPngChunk(file, "iTXt", std::vector<uint8_t>(200000, 'x'), "IDAT");
    file = withPngChunk(file, "tEXt", {'A', 0, 'b'}, "IEND");
    cases.push_back({"ancillary chunks before and after the image data, skipped unread", file,
                     BitmapStatus::Ok, "", bitmap});
    std::vector<uint8_t> trailing = pngFile(bitmap);
    trailing.insert(trailing.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e', 0, 0xFF});
    cases.push_back({"bytes after IEND, not read", trailing, BitmapStatus::Ok, "", bitmap});
    // After the last row libpng reads no more: the reader's own walk to IEND must skip
    // what libpng skipped there.
    std::vector<uint8_t> after = withPngChunk(pngFile(bitmap), "IDAT", {}, "IEND");
    after = withPngChunk(after, "zTXt", std::vector<uint8_t>(200000, 'z'), "IEND");
    after = withPngChunk(after, "IDAT", {}, "IEND");
    cases.push_back({"PLTE of a grey image after the image data, skipped",
                     withPngChunk(pngFile(bitmap, formOf(0, 1)), "PLTE", {0, 0, 0}, "IEND"),
                     BitmapStatus::Ok, "", bitmap});
    cases.push_back({"empty image data and a large ancillary chunk after the image data, skipped",
                     after, BitmapStatus::Ok, "", bitmap});
    cases.push_back(
        {"tRNS after the image data of an RGBA image, skipped",
         withPngChunk(pngFile(bitmap, formOf(6, 8)), "tRNS", {0, 0, 0, 0, 0, 0}, "IEND"),
         BitmapStatus::Ok, "", bitmap});
    std::vector<uint8_t> noEnd = pngFile(bitmap);
    noEnd.resize(noEnd.size() - 12);
    noEnd.insert(noEnd.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D'});
    cases.push_back({"image data ending with its IDAT chunk's end", noEnd,
                     BitmapStatus::PngCutShort, cutShort(noEnd.size()), blankBitmap(800, 400)});
}

std::string cutShort(uint64_t bytes)
{
    return "Error: png file is cut short (it ends after " + std::to_string(bytes) +
           " bytes, before its IEND chunk)\n";
}

std::string crcWrong(const std::string& type)
{
    return "Error: png " + type + " chunk is damaged: its CRC does not match its content\n";
}

// The refusals, each with its exact message.
void addRefusals(std::vector<PngCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    const Bitmap none = blankBitmap(800, 400);
    const std::vector<uint8_t> own = pngFile(bitmap);
    auto refused = [&](const std::string& name, const std::vector<uint8_t>& file,
                       BitmapStatus status, const std::string& message) {
        cases.push_back({name, file, status, message, none});
    };
    // The signature as a copy in text mode leaves it: "\r\n" made "\n".
    std::vector<uint8_t> text = own;
    text.erase(text.begin() + 4);
    refused("signature copied as text", text, BitmapStatus::PngSignature,
            "Error: png signature is 89 50 4E 47 0A 1A 0A 00 (expected 89 50 4E 47 0D 0A 1A "
            "0A)\n");
    refused("the signature's first byte alone", {0x89}, BitmapStatus::PngCutShort, cutShort(1));
    refused("0x89 and other bytes", {0x89, 'B', 'M'}, BitmapStatus::PngSignature,
            "Error: png signature is 89 42 4D (expected 89 50 4E 47 0D 0A 1A 0A)\n");

    // Cut at every chunk's start and end, and inside IHDR and the image data.
    std::vector<PngChunk> chunks;
    pngChunks(own, chunks);
    std::set<uint64_t> cuts = {2, 20, 32};
    for (const PngChunk& chunk : chunks) {
        cuts.insert(chunk.offset);
        cuts.insert(chunk.offset + 12 + chunk.data.size() - 1);
        if (chunk.type == "IDAT")
            cuts.insert(chunk.offset + 8 + chunk.data.size() / 2);
    }
    for (uint64_t cut : cuts)
        refused("cut to " + std::to_string(cut) + " bytes", cutTo(own, cut),
                BitmapStatus::PngCutShort, cutShort(cut));

    refused("a chunk before IHDR", withPngChunk(own, "gAMA", {0, 0, 0xB1, 0x8F}, "IHDR"),
            BitmapStatus::PngNoHeader,
            "Error: png file does not begin with its header chunk (expected IHDR of 13 bytes, "
            "got gAMA of 4 bytes)\n");
    refused("IHDR of 14 bytes",
            withPngChunk(
                withoutChunk(own, "IHDR"), "IHDR",
                [&] {
                    std::vector<uint8_t> longer = chunkOf(own, "IHDR").data;
                    longer.push_back(0);
                    return longer;
                }(),
                "PLTE"),
            BitmapStatus::PngNoHeader,
            "Error: png file does not begin with its header chunk (expected IHDR of 13 bytes, "
            "got IHDR of 14 bytes)\n");
    refused("a byte of IHDR changed, its CRC not", withChangedByte(own, "IHDR", 3, 1, false),
            BitmapStatus::PngCrc, crcWrong("IHDR"));

    const std::string wrongSize = "Error: png file is wrong size (expected 800x400, got ";
    struct Size {
        uint32_t width;
        uint32_t height;
        const char* got;
    };
    for (const Size& size :
         {Size{400, 800, "400x800"}, Size{801, 400, "801x400"}, Size{0, 400, "0x400"},
          Size{0x80000000, 400, "2147483648x400"}, Size{800, 0xFFFFFFFF, "800x4294967295"}})
        refused(std::string("stated size ") + size.got,
                withHeader(own,
                           [&](uint8_t* data) {
                               storeBe32(data, size.width);
                               storeBe32(data + 4, size.height);
                           }),
                BitmapStatus::WrongSize, wrongSize + size.got + ")\n");
    const std::string forms = " is not a PNG form (expected colour type 0 at 1, 2, 4, 8 or 16 "
                              "bits; 3 at 1, 2, 4 or 8; 2, 4 or 6 at 8 or 16)\n";
    // Each header byte at its offset in IHDR's data, and the value written there.
    struct HeaderBytes {
        uint8_t values[3];
    };
    for (HeaderBytes form :
         {HeaderBytes{{2, 4}}, HeaderBytes{{3, 16}}, HeaderBytes{{4, 1}}, HeaderBytes{{6, 2}},
          HeaderBytes{{0, 3}}, HeaderBytes{{5, 8}}, HeaderBytes{{7, 8}}, HeaderBytes{{0, 32}}}) {
        uint8_t type = form.values[0];
        uint8_t depth = form.values[1];
        refused("colour type " + std::to_string(type) + " at " + std::to_string(depth) + " bits",
                withHeader(own,
                           [=](uint8_t* data) {
                               data[8] = depth;
                               data[9] = type;
                           }),
                BitmapStatus::PngForm,
                "Error: png colour type " + std::to_string(type) + " at bit depth " +
                    std::to_string(depth) + forms);
    }
    for (HeaderBytes methods : {HeaderBytes{{1, 0, 0}}, HeaderBytes{{0, 1, 0}},
                                HeaderBytes{{0, 0, 2}}, HeaderBytes{{0, 64, 0}}}) {
        const uint8_t* m = methods.values;
        refused("methods " + std::to_string(m[0]) + ", " + std::to_string(m[1]) + ", " +
                    std::to_string(m[2]),
                withHeader(own, [=](uint8_t* data) { std::copy(m, m + 3, data + 10); }),
                BitmapStatus::PngMethods,
                "Error: png compression method " + std::to_string(m[0]) + ", filter method " +
                    std::to_string(m[1]) + " and interlace method " + std::to_string(m[2]) +
                    " (expected 0, 0, and 0 or 1)\n");
    }

    // A byte changed and its CRC left: the chunk is refused, ancillary ones too.
    std::vector<uint8_t> annotated = withPngChunk(own, "gAMA", {0, 0, 0xB1, 0x8F}, "IDAT");
    annotated = withPngChunk(annotated, "tEXt", {'A', 0, 'b'}, "IEND");
    for (const char* type : {"PLTE", "IDAT", "gAMA", "tEXt"})
        refused(std::string("a byte of ") + type + " changed, its CRC not",
                withChangedByte(annotated, type, 1, 1, false), BitmapStatus::PngCrc,
                crcWrong(type));
    std::vector<uint8_t> iend = own;
    iend.back() ^= 0x01;
    refused("the CRC of IEND changed", iend, BitmapStatus::PngCrc, crcWrong("IEND"));
}

// Damage that reaches libpng's decoder (the CRCs made to match), in its own words; and
// pixels of no colour.
void addDamageCases(std::vector<PngCase>& cases)
{
    const Bitmap bitmap = headerCaseBitmap();
    const Bitmap none = blankBitmap(800, 400);
    const std::vector<uint8_t> own = pngFile(bitmap);
    auto refused = [&](const std::string& name, const std::vector<uint8_t>& file,
                       BitmapStatus status, const std::string& message) {
        cases.push_back({name, file, status, message, none});
    };
    const std::string damaged = "Error: png file is damaged: ";
    refused("the image data's zlib header changed", withChangedByte(own, "IDAT", 0, 1, true),
            BitmapStatus::PngDamaged, damaged + "IDAT: incorrect header check\n");
    refused("a palette image without PLTE", withoutChunk(own, "PLTE"), BitmapStatus::PngDamaged,
            damaged + "IDAT: Missing PLTE before IDAT\n");
    refused("no image data", withoutChunk(own, "IDAT"), BitmapStatus::PngDamaged,
            damaged + "IEND: out of place\n");
    PngForm longAlpha = formOf(3, 1);
    refused("tRNS longer than the palette",
            withPngChunk(pngFile(bitmap, longAlpha), "tRNS", {255, 255, 0}, "IDAT"),
            BitmapStatus::PngDamaged, damaged + "tRNS: invalid\n");

    // After the image data libpng skips a palette, a transparency chunk and a critical
    // chunk it does not know, and refuses a second header and a type that is not four
    // letters, in its words; a wrong CRC refuses any of them.
    const std::pair<const char*, std::string> afterImage[] = {
        {"tRNS", ""},
        {"PLTE", ""},
        {"ABCD", ""},
        {"IHDR", "IHDR: out of place"},
        {"ab1d", "ab[31]d: invalid chunk type"},
    };
    for (const auto& [type, words] : afterImage) {
        std::vector<uint8_t> file = withPngChunk(own, type, {0, 1, 0}, "IEND");
        if (words.empty())
            cases.push_back({std::string(type) + " after the image data, skipped", file,
                             BitmapStatus::Ok, "", bitmap});
        else
            refused(std::string(type) + " after the image data", file, BitmapStatus::PngDamaged,
                    damaged + words + "\n");
        refused(std::string(type) + " after the image data, its CRC wrong",
                withChangedByte(file, type, 1, 1, false), BitmapStatus::PngCrc,
                crcWrong(type == std::string("ab1d") ? "ab?d" : type));
    }
    std::vector<uint8_t> huge = withPngChunk(own, "tEXt", {}, "IEND");
    storeBe32(huge.data() + chunkOf(huge, "tEXt").offset, 0x80000000);
    refused("a chunk of 2^31 bytes after the image data", huge, BitmapStatus::PngDamaged,
            damaged + "PNG unsigned integer out of range\n");

    PngForm oneColour = formOf(3, 1);
    oneColour.palette = {{WHITE_RGB}};
    const std::string outside = "Error: png palette has 1 colours, but the pixel at column ";
    // The first met in the file's order, which is the rows' from the top; interlaced, the
    // pass of every other row (row 1) comes last, after the one holding row 10.
    refused("1-bit palette of 1 colour, a star of no colour",
            pngFile(bitmap, oneColour, {{3, 1, {1}}}), BitmapStatus::PngColourOutsidePalette,
            outside + "3, row 1 from the top has colour 1\n");
    oneColour.interlaced = true;
    refused("1-bit palette of 1 colour, interlaced, a star of no colour",
            pngFile(bitmap, oneColour, {{3, 1, {1}}}), BitmapStatus::PngColourOutsidePalette,
            outside + "700, row 10 from the top has colour 1\n");
    PngForm three = formOf(3, 8);
    three.palette = {{WHITE_RGB}, {BLACK_RGB}, {0x808080}};
    refused("8-bit palette of 3 colours, a pixel of colour 200",
            pngFile(bitmap, three, {{799, 399, {200}}}), BitmapStatus::PngColourOutsidePalette,
            "Error: png palette has 3 colours, but the pixel at column 799, row 399 from the top "
            "has colour 200\n");
}

} // namespace

const std::vector<PngCase>& pngCases()
{
    static const std::vector<PngCase> cases = [] {
        std::vector<PngCase> all;
        addAcceptedCases(all);
        addColourCases(all);
        addIgnoredChunkCases(all);
        addRefusals(all);
        addDamageCases(all);
        return all;
    }();
    return cases;
}

namespace
{

// Bits into bytes as deflate packs them: each value from its least significant bit, each
// byte filled from its least significant bit.
struct DeflateBits {
    std::vector<uint8_t> bytes;
    uint64_t bit = 0;
    void put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i, ++bit) {
            if (bit / 8 == bytes.size())
                bytes.push_back(0);
            bytes[bit / 8] = uint8_t(bytes[bit / 8] | ((value >> i) & 1) << (bit % 8));
        }
    }
    // A Huffman code goes from its most significant bit.
    void putCode(uint32_t code, uint32_t length)
    {
        for (uint32_t i = length; i > 0; --i)
            put(code >> (i - 1), 1);
    }
    void toByte() { bit = (bit + 7) / 8 * 8; }
};

// The order in which a dynamic block gives the code lengths of the code-length code.
const uint32_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

void appendChunk(std::vector<uint8_t>& file, const std::string& type,
                 const std::vector<uint8_t>& data)
{
    PngChunk chunk{type, data, 0, 0};
    putBe32(file, uint32_t(data.size()));
    file.insert(file.end(), type.begin(), type.end());
    file.insert(file.end(), data.begin(), data.end());
    putBe32(file, pngCrc(chunk));
}

} // namespace

std::vector<uint8_t> pngWithExtraData(const Bitmap& bitmap, uint64_t matches, uint32_t chunkSize)
{
    const std::vector<uint8_t> rows = filteredRows(bitmap);
    DeflateBits bits;
    bits.put(0x78, 8);
    bits.put(0x01, 8);
    // The rows, in stored blocks that are not the last.
    const uint64_t STORED_MOST = 65535;
    for (uint64_t at = 0; at < rows.size(); at += STORED_MOST) {
        uint32_t length = uint32_t(std::min<uint64_t>(STORED_MOST, rows.size() - at));
        bits.put(0, 3);
        bits.toByte();
        bits.put(length, 16);
        bits.put(~length & 0xFFFF, 16);
        bits.bytes.insert(bits.bytes.end(), rows.begin() + std::ptrdiff_t(at),
                          rows.begin() + std::ptrdiff_t(at + length));
        bits.bit += 8 * uint64_t(length);
    }
    // The last block, dynamic: literal 0 (code 10), end of block (11), length 258
    // (symbol 285, code 0); one distance, 1 (code 0). A copy of 258 zeros is two zero
    // bits.
    bits.put(1, 1);
    bits.put(2, 2);
    bits.put(286 - 257, 5);
    bits.put(1 - 1, 5);
    bits.put(18 - 4, 4);
    // The code-length code: 18 (a run of zeros) is 0, 1 is 10, 2 is 11.
    for (uint32_t i = 0; i < 18; ++i) {
        uint32_t symbol = CODE_LENGTH_ORDER[i];
        bits.put(symbol == 18 ? 1 : symbol == 1 || symbol == 2 ? 2 : 0, 3);
    }
    auto zeros = [&bits](uint32_t count) {
        bits.putCode(0, 1);
        bits.put(count - 11, 7);
    };
    bits.putCode(3, 2); // literal 0: length 2
    zeros(138);         // literals 1 to 255: none
    zeros(117);
    bits.putCode(3, 2); // end of block: length 2
    zeros(28);          // lengths 257 to 284: none
    bits.putCode(2, 2); // length 258: length 1
    bits.putCode(2, 2); // distance 1: length 1
    bits.putCode(2, 2); // literal 0
    bits.bit += 2 * matches;
    bits.bytes.resize((bits.bit + 7) / 8);
    bits.putCode(3, 2); // end of block
    bits.toByte();
    // The Adler-32 of the rows and 258 * matches + 1 zeros; that of n zeros alone is
    // 1 and n, each modulo 65521.
    uint64_t extra = 258 * matches + 1;
    uLong ofRows = adler32(1, rows.data(), uInt(rows.size()));
    uLong ofZeros = uLong(extra % 65521) << 16 | 1;
    uint32_t check = uint32_t(adler32_combine64(ofRows, ofZeros, z_off64_t(extra)));
    putBe32(bits.bytes, check);

    std::vector<uint8_t> file(SIGNATURE, SIGNATURE + 8);
    std::vector<uint8_t> header = be32Bytes(bitmap.geometry.width);
    putBe32(header, bitmap.geometry.height);
    header.insert(header.end(), {1, 3, 0, 0, 0});
    appendChunk(file, "IHDR", header);
    appendChunk(file, "PLTE", {0xFF, 0xFF, 0xFF, 0, 0, 0});
    for (uint64_t at = 0; at < bits.bytes.size(); at += chunkSize) {
        uint64_t end = std::min<uint64_t>(bits.bytes.size(), at + chunkSize);
        appendChunk(file, "IDAT",
                    std::vector<uint8_t>(bits.bytes.begin() + std::ptrdiff_t(at),
                                         bits.bytes.begin() + std::ptrdiff_t(end)));
    }
    appendChunk(file, "IEND", {});
    return file;
}
