// The PNG that skydump writes, with zlib and nothing else: the chunks are laid out here,
// and so is the zlib stream around the deflate data.
#include "formats/format_name.h"
#include "formats/png.h"

#include "byte_view.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

bool isPngName(const char* path)
{
    return nameEndsWith(path, ".png");
}

void freePngBytes(PngBytes& png)
{
    std::free(png.data);
    png = PngBytes{nullptr, 0};
}

namespace
{

// The raster is looked at in blocks of this many bytes of a row: a block with a set bit
// goes through deflate with its row's other such blocks and the short runs of zeros
// between them; a long run of zero blocks (and the zero filter bytes in it) does not.
constexpr uint32_t SCAN_BLOCK = 64;
// A run of zero bytes at least this long is written as pieces. Shorter runs cost deflate
// little, and a piece costs a flush of the stream and a few bytes of its own.
constexpr uint64_t LONG_ZERO_RUN = 4096;
// Pieces hold 2^k zero bytes, k from the least to the most; a run's remainder below the
// least goes through deflate. Each piece is compressed once, when first needed: all of
// them together are about a megabyte of zeros.
constexpr uint32_t LEAST_PIECE = 12;
constexpr uint32_t MOST_PIECE = 19;
// The bytes gathered for deflate before it runs.
constexpr uint32_t STAGE_SIZE = 65536;
// The largest IDAT chunk written.
constexpr uint32_t IDAT_LIMIT = 65536;
// Zlib's parameters, fixed, since the PNG's bytes depend on them: run-length matching
// (the raster is runs of zero bytes with a planet's bit here and there), the largest
// window, and a small memory level, which keeps the reset at each flush cheap.
constexpr int DEFLATE_LEVEL = 9;
constexpr int DEFLATE_WINDOW_BITS = -15; // raw deflate: the zlib header and trailer are ours
constexpr int DEFLATE_MEMORY_LEVEL = 4;
constexpr int DEFLATE_STRATEGY = Z_RLE;
constexpr uint32_t ADLER_BASE = 65521; // the modulus of Adler-32
// What a deflate stream takes, by zlib's own account (zconf.h): the window twice over and
// the hash and symbol buffers.
constexpr uint64_t DEFLATE_MEMORY =
    (uint64_t(1) << (-DEFLATE_WINDOW_BITS + 2)) + (uint64_t(1) << (DEFLATE_MEMORY_LEVEL + 9));

// Bytes that grow as they are written. Once memory has run out, nothing more is kept.
struct ByteBuffer {
    uint8_t* data;
    uint64_t size;
    uint64_t capacity;
    uint64_t wanted; // the size that could not be had, 0 while all is well
};

bool reserve(ByteBuffer& buffer, uint64_t more)
{
    if (buffer.wanted != 0)
        return false;
    if (buffer.capacity - buffer.size >= more)
        return true;
    uint64_t capacity = buffer.capacity == 0 ? 65536 : buffer.capacity;
    while (capacity - buffer.size < more)
        capacity *= 2;
    void* grown = capacity <= SIZE_MAX ? std::realloc(buffer.data, size_t(capacity)) : nullptr;
    if (grown == nullptr) {
        buffer.wanted = capacity;
        return false;
    }
    buffer.data = static_cast<uint8_t*>(grown);
    buffer.capacity = capacity;
    return true;
}

void append(ByteBuffer& buffer, const uint8_t* bytes, uint64_t size)
{
    if (!reserve(buffer, size))
        return;
    if (size > 0)
        std::memcpy(buffer.data + buffer.size, bytes, size_t(size));
    buffer.size += size;
}

// PNG's numbers are big-endian.
void storeBe32(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

void appendBe32(ByteBuffer& buffer, uint32_t value)
{
    uint8_t bytes[4];
    storeBe32(bytes, value);
    append(buffer, bytes, 4);
}

// Appends one chunk: length, type, data, and the CRC-32 of type and data.
void appendChunk(ByteBuffer& out, const char* type, const uint8_t* data, uint32_t size)
{
    appendBe32(out, size);
    append(out, reinterpret_cast<const uint8_t*>(type), 4);
    append(out, data, size);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // Not with no data: zlib takes a null pointer as a request for the initial value.
    if (size > 0)
        crc = crc32_z(crc, data, size);
    appendBe32(out, uint32_t(crc));
}

// Zero bytes to feed deflate from.
const uint8_t ZEROS[4096] = {};

// Runs deflate on what `stream` holds as input, with `flush`, until it has taken all of
// it and given all its output into `out`.
bool runDeflate(z_stream& stream, int flush, ByteBuffer& out)
{
    do {
        if (!reserve(out, IDAT_LIMIT))
            return false;
        stream.next_out = out.data + out.size;
        stream.avail_out = IDAT_LIMIT;
        int result = deflate(&stream, flush);
        out.size += IDAT_LIMIT - stream.avail_out;
        // Z_BUF_ERROR only says that no progress was possible: there was nothing to do.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return false;
    } while (stream.avail_out == 0 || stream.avail_in > 0);
    return true;
}

bool startDeflate(z_stream& stream)
{
    std::memset(&stream, 0, sizeof stream);
    return deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, DEFLATE_WINDOW_BITS,
                        DEFLATE_MEMORY_LEVEL, DEFLATE_STRATEGY) == Z_OK;
}

// The raw deflate data of 2^k zero bytes, as blocks that are not the last of a stream
// and end on a byte boundary, referring to nothing before them: a piece can stand
// anywhere after a full flush.
struct ZeroPieces {
    ByteBuffer piece[MOST_PIECE + 1];
};

const ByteBuffer* zeroPiece(ZeroPieces& pieces, uint32_t k)
{
    ByteBuffer& piece = pieces.piece[k];
    if (piece.size > 0 || piece.wanted != 0)
        return piece.wanted == 0 ? &piece : nullptr;
    z_stream stream;
    if (!startDeflate(stream)) {
        piece.wanted = DEFLATE_MEMORY;
        return nullptr;
    }
    bool ok = true;
    for (uint64_t left = uint64_t(1) << k; ok && left > 0;) {
        uint32_t size = left < sizeof ZEROS ? uint32_t(left) : uint32_t(sizeof ZEROS);
        stream.next_in = const_cast<Bytef*>(ZEROS);
        stream.avail_in = size;
        ok = runDeflate(stream, Z_NO_FLUSH, piece);
        left -= size;
    }
    // A sync flush ends the blocks on a byte boundary without ending the stream.
    ok = ok && runDeflate(stream, Z_SYNC_FLUSH, piece);
    deflateEnd(&stream);
    if (!ok && piece.wanted == 0)
        piece.wanted = piece.capacity;
    return ok ? &piece : nullptr;
}

// The zlib stream being written: the deflate stream of the rows and their Adler-32. The
// bytes for deflate are gathered first, so that it runs on large pieces, not on each
// block of a row.
struct RowStream {
    z_stream deflater;
    ByteBuffer out;
    ZeroPieces pieces;
    uint8_t* staged; // STAGE_SIZE bytes
    uint32_t stagedSize;
    uint32_t adlerSum;    // Adler-32's first sum, of the bytes
    uint32_t adlerWeight; // and its second, of the first sums
    uint64_t zeroRun;     // zero bytes of the rows not yet written
};

// Runs deflate on what was gathered.
// Adding n zero bytes leaves Adler-32's first sum as it is and adds n times it to the
// second.
void addZerosToAdler(RowStream& rows, uint64_t count)
{
    rows.adlerWeight =
        uint32_t((rows.adlerWeight + (count % ADLER_BASE) * rows.adlerSum) % ADLER_BASE);
}

bool deflateStaged(RowStream& rows)
{
    rows.deflater.next_in = rows.staged;
    rows.deflater.avail_in = rows.stagedSize;
    rows.stagedSize = 0;
    return runDeflate(rows.deflater, Z_NO_FLUSH, rows.out);
}

// `size` bytes for deflate, or as many zero bytes where `bytes` is null.
bool feed(RowStream& rows, const uint8_t* bytes, uint64_t size)
{
    if (bytes != nullptr) {
        uLong adler =
            adler32_z((uLong(rows.adlerWeight) << 16) | rows.adlerSum, bytes, size_t(size));
        rows.adlerSum = uint32_t(adler & 0xFFFF);
        rows.adlerWeight = uint32_t(adler >> 16);
    } else {
        addZerosToAdler(rows, size);
    }
    while (size > 0) {
        uint32_t room = STAGE_SIZE - rows.stagedSize;
        uint32_t part = size < room ? uint32_t(size) : room;
        if (bytes != nullptr) {
            std::memcpy(rows.staged + rows.stagedSize, bytes, part);
            bytes += part;
        } else {
            std::memset(rows.staged + rows.stagedSize, 0, part);
        }
        rows.stagedSize += part;
        size -= part;
        if (rows.stagedSize == STAGE_SIZE && !deflateStaged(rows))
            return false;
    }
    return true;
}

// The zero bytes held back so far, written out: a short run through deflate; a long one
// after a full flush, which ends the deflate data on a byte boundary with nothing after
// it referring back, as zero pieces.
bool writeZeroRun(RowStream& rows)
{
    uint64_t count = rows.zeroRun;
    rows.zeroRun = 0;
    if (count < LONG_ZERO_RUN)
        return feed(rows, nullptr, count);
    uint64_t remainder = count & ((uint64_t(1) << LEAST_PIECE) - 1);
    if (!feed(rows, nullptr, remainder) || !deflateStaged(rows) ||
        !runDeflate(rows.deflater, Z_FULL_FLUSH, rows.out))
        return false;
    uint64_t inPieces = count - remainder;
    addZerosToAdler(rows, inPieces);
    for (uint32_t k = MOST_PIECE; k >= LEAST_PIECE; --k) {
        uint64_t repeats = k == MOST_PIECE ? inPieces >> k : (inPieces >> k) & 1;
        if (repeats == 0)
            continue;
        const ByteBuffer* piece = zeroPiece(rows.pieces, k);
        if (piece == nullptr) {
            rows.out.wanted = rows.pieces.piece[k].wanted;
            return false;
        }
        for (uint64_t i = 0; i < repeats; ++i)
            append(rows.out, piece->data, piece->size);
    }
    return rows.out.wanted == 0;
}

// One row: its filter byte (0, none) and its bytes, the zero blocks held back.
bool writeRow(RowStream& rows, const uint8_t* row, uint32_t stride)
{
    ++rows.zeroRun; // the filter byte
    for (uint32_t at = 0; at < stride; at += SCAN_BLOCK) {
        uint32_t size = stride - at < SCAN_BLOCK ? stride - at : SCAN_BLOCK;
        if (isAllZero(row + at, size)) {
            rows.zeroRun += size;
            continue;
        }
        if (!writeZeroRun(rows) || !feed(rows, row + at, size))
            return false;
    }
    return true;
}

// The zlib stream of the rows of `raster` into `rows.out`: its 2-byte header (deflate
// with a 32 KiB window, the best compression), the deflate data and the Adler-32 of the
// rows, big-endian.
bool writeRows(RowStream& rows, const MapGeometry& geometry, const uint8_t* raster)
{
    const uint8_t HEADER[2] = {0x78, 0xDA};
    append(rows.out, HEADER, sizeof HEADER);
    rows.adlerSum = 1;
    rows.adlerWeight = 0;
    bool ok = rows.out.wanted == 0;
    for (uint32_t row = 0; ok && row < geometry.height; ++row)
        ok = writeRow(rows, raster + pixelByte(geometry, row, 0), geometry.stride);
    ok = ok && writeZeroRun(rows) && deflateStaged(rows) &&
         runDeflate(rows.deflater, Z_FINISH, rows.out);
    if (ok)
        appendBe32(rows.out, rows.adlerWeight << 16 | rows.adlerSum);
    return ok && rows.out.wanted == 0;
}

// The file around the zlib stream: signature, IHDR, PLTE, the stream in IDAT chunks,
// IEND.
void writeFile(ByteBuffer& file, const MapGeometry& geometry, const ByteBuffer& stream)
{
    append(file, PNG_SIGNATURE, PNG_SIGNATURE_SIZE);
    uint8_t header[13] = {};
    storeBe32(header, geometry.width);
    storeBe32(header + 4, geometry.height);
    header[8] = 1;  // bit depth
    header[9] = 3;  // colour type: palette
    header[10] = 0; // compression: deflate
    header[11] = 0; // filter method: adaptive, filter 0 on every row here
    header[12] = 0; // not interlaced
    appendChunk(file, "IHDR", header, sizeof header);
    const uint8_t PALETTE[6] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}; // white, then black
    appendChunk(file, "PLTE", PALETTE, sizeof PALETTE);
    for (uint64_t at = 0; at < stream.size; at += IDAT_LIMIT) {
        uint64_t left = stream.size - at;
        appendChunk(file, "IDAT", stream.data + at,
                    left < IDAT_LIMIT ? uint32_t(left) : IDAT_LIMIT);
    }
    appendChunk(file, "IEND", nullptr, 0);
}

void release(ByteBuffer& buffer)
{
    std::free(buffer.data);
    buffer = ByteBuffer{};
}

} // namespace

bool encodePng(const MapGeometry& geometry, const uint8_t* raster, PngBytes& png, uint64_t& wanted)
{
    png = PngBytes{nullptr, 0};
    RowStream rows{};
    rows.staged = static_cast<uint8_t*>(std::malloc(STAGE_SIZE));
    bool ok = rows.staged != nullptr && startDeflate(rows.deflater);
    if (!ok)
        rows.out.wanted = DEFLATE_MEMORY + STAGE_SIZE;
    ok = ok && writeRows(rows, geometry, raster);
    deflateEnd(&rows.deflater);
    std::free(rows.staged);
    for (ByteBuffer& piece : rows.pieces.piece)
        release(piece);
    ByteBuffer file{};
    if (ok) {
        // The chunks' framing: 8 bytes of signature, 12 for each chunk beyond its data.
        uint64_t chunks = 3 + (rows.out.size + IDAT_LIMIT - 1) / IDAT_LIMIT;
        reserve(file, PNG_SIGNATURE_SIZE + 12 * chunks + 13 + 6 + rows.out.size);
        writeFile(file, geometry, rows.out);
    }
    wanted = ok ? file.wanted : rows.out.wanted;
    release(rows.out);
    if (!ok || file.wanted != 0) {
        release(file);
        return false;
    }
    png = PngBytes{file.data, file.size};
    return true;
}
