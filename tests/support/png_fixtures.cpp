#include "png_fixtures.h"

#include <csetjmp>
#include <map>
#include <png.h>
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
    for (uint32_t row = 0; row < p.height; ++row) {
        std::vector<uint8_t> bytes(rowBytes, 0);
        for (uint32_t column = 0; column < p.width; ++column) {
            auto found = oddAt.find({column, row});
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
        if (form.paletteAlpha)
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
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (24 - 8 * i)));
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
