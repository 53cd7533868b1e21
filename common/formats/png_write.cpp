// The PNG that skydump writes: the chunks are laid out here, and so is the zlib stream
// in them, its deflate data included. It needs no library: the program that writes a
// PNG then loads none.
#include "formats/format_name.h"
#include "formats/png_format.h"

#include "byte_view.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The largest IDAT chunk written.
constexpr uint32_t IDAT_LIMIT = 65536;
constexpr uint32_t ADLER_BASE = 65521; // the modulus of Adler-32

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

// The CRC-32 of PNG's chunks (the polynomial 0xEDB88320, reflected), a byte at a time.
struct CrcTable {
    uint32_t entry[256];
};

constexpr CrcTable makeCrcTable()
{
    CrcTable table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.entry[n] = c;
    }
    return table;
}

constexpr CrcTable CRC_TABLE = makeCrcTable();

// The CRC of `size` bytes continued from `crc` (0 to begin).
uint32_t crc32Of(uint32_t crc, const uint8_t* bytes, uint64_t size)
{
    crc = ~crc;
    for (uint64_t i = 0; i < size; ++i)
        crc = CRC_TABLE.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Appends one chunk: length, type, data, and the CRC-32 of type and data.
void appendChunk(ByteBuffer& out, const char* type, const uint8_t* data, uint32_t size)
{
    appendBe32(out, size);
    append(out, reinterpret_cast<const uint8_t*>(type), 4);
    append(out, data, size);
    uint32_t crc = crc32Of(0, reinterpret_cast<const uint8_t*>(type), 4);
    appendBe32(out, crc32Of(crc, data, size));
}

// The deflate data of the rows is written here rather than by zlib's deflate, which looks
// at every byte: the rows of a map are long runs of zero bytes with a planet's bit here
// and there, so the data is a literal for each byte that holds a planet and, for each run
// of zeros, a literal 0 and matches of distance 1 (deflate's run-length coding). One
// dynamic Huffman block holds it all, its codes fitted to the counts of its symbols: a
// run of 258 zeros then costs two bits or so. The rows are walked twice, once to count
// the symbols and once to write them, from the bytes that are not zero, gathered in one
// pass over the raster as fast as memory can be read: besides that pass, the time grows
// with the planets and the size of the PNG.

// Deflate's alphabets (RFC 1951): literals 0-255, the end of the block, lengths 257-285;
// distances 0-29, of which only code 0 (distance 1) is used here; and the 19 symbols
// that code the lengths of the other two codes.
constexpr uint32_t END_OF_BLOCK = 256;
constexpr uint32_t FIRST_LENGTH_CODE = 257;
constexpr uint32_t LITERAL_LENGTH_CODES = 286;
constexpr uint32_t CODE_LENGTH_CODES = 19;
constexpr uint32_t LONGEST_CODE = 15;            // bits of a literal/length or distance code
constexpr uint32_t LONGEST_CODE_LENGTH_CODE = 7; // bits of a code length code
constexpr uint64_t SHORTEST_MATCH = 3;
constexpr uint64_t LONGEST_MATCH = 258;
// The code length symbols that repeat: the previous length 3-6 times, or zero 3-10 and
// 11-138 times.
constexpr uint32_t REPEAT_PREVIOUS = 16;
constexpr uint32_t REPEAT_ZERO = 17;
constexpr uint32_t REPEAT_ZERO_LONG = 18;
// The order in which the code length code's own lengths are stored.
const uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
// The lengths of codes 257-285: the first length of each and its extra bits.
const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The length code of a match of `length` (3-258), counted from 257.
uint32_t lengthIndex(uint64_t length)
{
    if (length == LONGEST_MATCH)
        return 28; // 258 has a code of its own, not the last of code 284's range
    uint32_t index = 27;
    while (LENGTH_BASE[index] > length)
        --index;
    return index;
}

// One Huffman code: its bits, reversed, since deflate stores a code's first bit first in
// a stream filled from the least significant bit; and its length.
struct Code {
    uint32_t bits;
    uint32_t length;
};

// The lengths of a prefix code for the `counts` of `symbols` symbols, none longer than
// `longest`: Huffman's, which is optimal, where it fits; where it does not, Huffman's of
// the counts halved (rounding up) until it fits. That code is not always the optimal one
// of the codes so limited (package-merge finds that one), but close to it: 0.012 % more
// bits at worst, as measured against an optimal 15-bit code.
// A symbol never counted gets no code (length 0); a lone symbol gets one of length 1.
void fitCodeLengths(const uint64_t* counts, uint32_t symbols, uint32_t longest, uint8_t* lengths)
{
    const uint32_t MOST_SYMBOLS = LITERAL_LENGTH_CODES;
    uint64_t weight[2 * MOST_SYMBOLS];
    uint32_t parent[2 * MOST_SYMBOLS];
    uint32_t used[MOST_SYMBOLS];
    uint32_t usedCount = 0;
    for (uint32_t s = 0; s < symbols; ++s) {
        lengths[s] = 0;
        if (counts[s] != 0)
            used[usedCount++] = s;
    }
    if (usedCount == 1)
        lengths[used[0]] = 1;
    if (usedCount < 2)
        return;
    for (uint32_t i = 0; i < usedCount; ++i)
        weight[i] = counts[used[i]];
    for (;;) {
        // The two lightest nodes without a parent become the children of a new one, the
        // earlier of equal weights first, so the code is the same on every system.
        bool merged[2 * MOST_SYMBOLS] = {};
        uint32_t nodes = usedCount;
        for (uint32_t joins = 0; joins + 1 < usedCount; ++joins) {
            uint32_t first = UINT32_MAX;
            uint32_t second = UINT32_MAX;
            for (uint32_t n = 0; n < nodes; ++n) {
                if (merged[n])
                    continue;
                if (first == UINT32_MAX || weight[n] < weight[first]) {
                    second = first;
                    first = n;
                } else if (second == UINT32_MAX || weight[n] < weight[second]) {
                    second = n;
                }
            }
            merged[first] = merged[second] = true;
            parent[first] = parent[second] = nodes;
            weight[nodes++] = weight[first] + weight[second];
        }
        uint32_t deepest = 0;
        for (uint32_t i = 0; i < usedCount; ++i) {
            uint32_t depth = 0;
            for (uint32_t n = i; n != nodes - 1; n = parent[n])
                ++depth;
            lengths[used[i]] = uint8_t(depth);
            deepest = depth > deepest ? depth : deepest;
        }
        if (deepest <= longest)
            return;
        // Halving evens the weights out; all equal, the tree is as shallow as can be.
        for (uint32_t i = 0; i < usedCount; ++i)
            weight[i] = (weight[i] + 1) / 2;
    }
}

// The canonical codes of `lengths`, as deflate defines them.
void assignCodes(const uint8_t* lengths, uint32_t symbols, Code* codes)
{
    uint32_t perLength[LONGEST_CODE + 1] = {};
    for (uint32_t s = 0; s < symbols; ++s)
        ++perLength[lengths[s]];
    perLength[0] = 0;
    uint32_t next[LONGEST_CODE + 2] = {};
    for (uint32_t bits = 1, code = 0; bits <= LONGEST_CODE; ++bits) {
        code = (code + perLength[bits - 1]) << 1;
        next[bits] = code;
    }
    for (uint32_t s = 0; s < symbols; ++s) {
        uint32_t length = lengths[s];
        uint32_t code = length == 0 ? 0 : next[length]++;
        uint32_t reversed = 0;
        for (uint32_t i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1) << (length - 1 - i);
        codes[s] = Code{reversed, length};
    }
}

// Bits into bytes, the first bit in the least significant place.
struct BitWriter {
    ByteBuffer* out;
    uint64_t bits;
    uint32_t count;
};

// Writes the `length` low bits of `value`; `length` at most 32.
void putBits(BitWriter& writer, uint64_t value, uint32_t length)
{
    writer.bits |= value << writer.count;
    writer.count += length;
    if (writer.count < 32)
        return;
    uint8_t bytes[4] = {uint8_t(writer.bits), uint8_t(writer.bits >> 8), uint8_t(writer.bits >> 16),
                        uint8_t(writer.bits >> 24)};
    append(*writer.out, bytes, 4);
    writer.bits >>= 32;
    writer.count -= 32;
}

// The bits still held, and zeros to the end of their byte.
void flushBits(BitWriter& writer)
{
    for (; writer.count > 0; writer.count = writer.count > 8 ? writer.count - 8 : 0) {
        uint8_t byte = uint8_t(writer.bits);
        append(*writer.out, &byte, 1);
        writer.bits >>= 8;
    }
}

// The deflate data of the rows, in its two passes: counting its symbols, then writing
// them with the codes fitted to the counts. Adler-32 is summed in the second.
struct Deflater {
    bool counting;
    uint64_t counts[LITERAL_LENGTH_CODES];
    Code codes[LITERAL_LENGTH_CODES];
    Code distance; // of distance 1, the only one
    BitWriter writer;
    bool afterZero;       // the last byte of the data was a zero, for a match to repeat
    uint32_t adlerSum;    // Adler-32's first sum, of the bytes
    uint32_t adlerWeight; // and its second, of the first sums
};

void putSymbol(Deflater& d, uint32_t symbol)
{
    if (d.counting)
        ++d.counts[symbol];
    else
        putBits(d.writer, d.codes[symbol].bits, d.codes[symbol].length);
}

void literal(Deflater& d, uint8_t byte)
{
    putSymbol(d, byte);
    d.afterZero = byte == 0;
    if (!d.counting) {
        d.adlerSum = (d.adlerSum + byte) % ADLER_BASE;
        d.adlerWeight = (d.adlerWeight + d.adlerSum) % ADLER_BASE;
    }
}

// `repeats` matches of `length` at distance 1.
void matches(Deflater& d, uint64_t length, uint64_t repeats)
{
    uint32_t symbol = FIRST_LENGTH_CODE + lengthIndex(length);
    if (d.counting) {
        d.counts[symbol] += repeats;
        return;
    }
    // The length code followed by its extra bits, then the distance code.
    const Code& code = d.codes[symbol];
    uint32_t index = symbol - FIRST_LENGTH_CODE;
    uint64_t lengthBits = code.bits | (length - LENGTH_BASE[index]) << code.length;
    uint32_t lengthSize = code.length + LENGTH_EXTRA[index];
    for (uint64_t i = 0; i < repeats; ++i) {
        putBits(d.writer, lengthBits, lengthSize);
        putBits(d.writer, d.distance.bits, d.distance.length);
    }
}

// `count` zero bytes: a literal 0 unless the byte before was one, then matches that
// repeat it, the longest first; a remainder too short for a match as literals.
void zeros(Deflater& d, uint64_t count)
{
    if (count == 0)
        return;
    // Zeros leave Adler-32's first sum as it is and add it to the second once each.
    if (!d.counting)
        d.adlerWeight = uint32_t((d.adlerWeight + (count % ADLER_BASE) * d.adlerSum) % ADLER_BASE);
    if (!d.afterZero) {
        putSymbol(d, 0);
        d.afterZero = true;
        --count;
    }
    uint64_t longest = count / LONGEST_MATCH;
    uint64_t rest = count % LONGEST_MATCH;
    if (longest > 0 && rest > 0 && rest < SHORTEST_MATCH) {
        // No match is 1 or 2 long: the last 258 and the rest become two matches.
        matches(d, LONGEST_MATCH, longest - 1);
        matches(d, LONGEST_MATCH + rest - SHORTEST_MATCH, 1);
        matches(d, SHORTEST_MATCH, 1);
        return;
    }
    matches(d, LONGEST_MATCH, longest);
    if (rest >= SHORTEST_MATCH)
        matches(d, rest, 1);
    else
        for (uint64_t i = 0; i < rest; ++i)
            putSymbol(d, 0);
}

// A byte of the filtered rows that is not zero, and the zero bytes before it, in one
// word: 8 bytes an entry, where a count and a byte apart would take 16 with the padding
// (on the 32-bit Windows build, address space). The count takes the upper 56 bits: the
// rows of a raster that fits in memory hold far fewer zeros than 2^56.
struct RowByte {
    uint64_t zerosAndValue;
};

static_assert(sizeof(RowByte) == 8);

RowByte rowByte(uint64_t zerosBefore, uint8_t value)
{
    return RowByte{zerosBefore << 8 | value};
}

uint64_t zerosBefore(RowByte entry)
{
    return entry.zerosAndValue >> 8;
}

uint8_t valueOf(RowByte entry)
{
    return uint8_t(entry.zerosAndValue & 0xFF);
}

// The filtered rows, top row first (each row's filter byte, 0 for none, then its bytes),
// as the bytes that are not zero with the runs of zeros between them: as many entries
// as bytes that hold a planet, gathered in one pass over the raster for both passes of
// the deflater.
struct RowBytes {
    RowByte* bytes;
    uint64_t count;
    uint64_t capacity;
    uint64_t zerosAfter; // after the last entry, to the end of the rows
};

bool gatherRowBytes(const MapGeometry& geometry, const uint8_t* raster, RowBytes& rows,
                    uint64_t& wanted)
{
    uint64_t run = 0;
    for (uint32_t row = 0; row < geometry.height; ++row) {
        const uint8_t* bytes = raster + pixelByte(geometry, row, 0);
        ++run; // the filter byte
        for (uint64_t at = 0;;) {
            uint64_t found = nextNonZero(bytes, at, geometry.stride);
            run += found - at;
            if (found == geometry.stride)
                break;
            if (rows.count == rows.capacity) {
                uint64_t capacity = rows.capacity == 0 ? 1024 : 2 * rows.capacity;
                uint64_t size = capacity * sizeof(RowByte);
                void* grown = size <= SIZE_MAX ? std::realloc(rows.bytes, size_t(size)) : nullptr;
                if (grown == nullptr) {
                    wanted = size;
                    return false;
                }
                rows.bytes = static_cast<RowByte*>(grown);
                rows.capacity = capacity;
            }
            rows.bytes[rows.count++] = rowByte(run, bytes[found]);
            run = 0;
            at = found + 1;
        }
    }
    rows.zerosAfter = run;
    return true;
}

// The rows through the deflater, in either pass.
void deflateRows(Deflater& d, const RowBytes& rows)
{
    d.afterZero = false;
    for (uint64_t i = 0; i < rows.count; ++i) {
        zeros(d, zerosBefore(rows.bytes[i]));
        literal(d, valueOf(rows.bytes[i]));
    }
    zeros(d, rows.zerosAfter);
}

// A symbol of the code lengths' own alphabet, with the value of its extra bits.
struct LengthSymbol {
    uint8_t symbol;
    uint8_t extra;
};

// The code lengths `lengths` as the block's header stores them, runs shortened with the
// repeat symbols; returns how many symbols were written to `symbols` (at most `count`).
uint32_t runLengthCode(const uint8_t* lengths, uint32_t count, LengthSymbol* symbols)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < count;) {
        uint8_t length = lengths[i];
        uint32_t run = 1;
        while (i + run < count && lengths[i + run] == length)
            ++run;
        i += run;
        if (length == 0) {
            for (; run >= 11; run -= run < 138 ? run : 138)
                symbols[n++] =
                    LengthSymbol{REPEAT_ZERO_LONG, uint8_t((run < 138 ? run : 138) - 11)};
            if (run >= 3) {
                symbols[n++] = LengthSymbol{REPEAT_ZERO, uint8_t(run - 3)};
                run = 0;
            }
        } else {
            symbols[n++] = LengthSymbol{length, 0};
            for (--run; run >= 3; run -= run < 6 ? run : 6)
                symbols[n++] = LengthSymbol{REPEAT_PREVIOUS, uint8_t((run < 6 ? run : 6) - 3)};
        }
        for (; run > 0; --run)
            symbols[n++] = LengthSymbol{length, 0};
    }
    return n;
}

// The header of the one dynamic block: that it is the last, its code lengths coded by a
// code of their own.
void writeBlockHeader(BitWriter& writer, const uint8_t* literalLengths)
{
    uint32_t literalCount = LITERAL_LENGTH_CODES;
    while (literalCount > FIRST_LENGTH_CODE && literalLengths[literalCount - 1] == 0)
        --literalCount;
    // Both codes' lengths in one sequence, the one distance code of 1 bit last.
    uint8_t lengths[LITERAL_LENGTH_CODES + 1];
    std::memcpy(lengths, literalLengths, literalCount);
    lengths[literalCount] = 1;
    LengthSymbol symbols[LITERAL_LENGTH_CODES + 1];
    uint32_t symbolCount = runLengthCode(lengths, literalCount + 1, symbols);

    uint64_t counts[CODE_LENGTH_CODES] = {};
    for (uint32_t i = 0; i < symbolCount; ++i)
        ++counts[symbols[i].symbol];
    uint8_t codeLengths[CODE_LENGTH_CODES];
    fitCodeLengths(counts, CODE_LENGTH_CODES, LONGEST_CODE_LENGTH_CODE, codeLengths);
    // A code of one symbol is incomplete, which inflate refuses for this code: a second
    // symbol of 1 bit, never used, completes it.
    uint32_t coded = 0;
    for (uint32_t s = 0; s < CODE_LENGTH_CODES; ++s)
        coded += codeLengths[s] != 0 ? 1 : 0;
    if (coded == 1)
        codeLengths[codeLengths[0] != 0 ? 1 : 0] = 1;
    Code codes[CODE_LENGTH_CODES];
    assignCodes(codeLengths, CODE_LENGTH_CODES, codes);
    uint32_t stored = CODE_LENGTH_CODES;
    while (stored > 4 && codeLengths[CODE_LENGTH_ORDER[stored - 1]] == 0)
        --stored;

    putBits(writer, 1, 1); // the last block
    putBits(writer, 2, 2); // with dynamic Huffman codes
    putBits(writer, literalCount - FIRST_LENGTH_CODE, 5);
    putBits(writer, 0, 5); // one distance code
    putBits(writer, stored - 4, 4);
    for (uint32_t i = 0; i < stored; ++i)
        putBits(writer, codeLengths[CODE_LENGTH_ORDER[i]], 3);
    const uint32_t EXTRA_BITS[3] = {2, 3, 7}; // of symbols 16, 17 and 18
    for (uint32_t i = 0; i < symbolCount; ++i) {
        const Code& code = codes[symbols[i].symbol];
        putBits(writer, code.bits, code.length);
        if (symbols[i].symbol >= REPEAT_PREVIOUS)
            putBits(writer, symbols[i].extra, EXTRA_BITS[symbols[i].symbol - REPEAT_PREVIOUS]);
    }
}

// The zlib stream of `rows` into `out`: its 2-byte header (deflate with a 32 KiB window),
// the deflate data and the Adler-32 of the rows, big-endian.
bool writeRows(ByteBuffer& out, const RowBytes& rows)
{
    const uint8_t HEADER[2] = {0x78, 0xDA};
    append(out, HEADER, sizeof HEADER);
    Deflater d{};
    d.counting = true;
    deflateRows(d, rows);
    d.counts[END_OF_BLOCK] = 1;
    uint8_t lengths[LITERAL_LENGTH_CODES];
    fitCodeLengths(d.counts, LITERAL_LENGTH_CODES, LONGEST_CODE, lengths);
    assignCodes(lengths, LITERAL_LENGTH_CODES, d.codes);
    d.distance = Code{0, 1};

    d.counting = false;
    d.writer = BitWriter{&out, 0, 0};
    d.adlerSum = 1;
    d.adlerWeight = 0;
    writeBlockHeader(d.writer, lengths);
    deflateRows(d, rows);
    putSymbol(d, END_OF_BLOCK);
    flushBits(d.writer);
    appendBe32(out, d.adlerWeight << 16 | d.adlerSum);
    return out.wanted == 0;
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
    RowBytes rows{};
    ByteBuffer stream{};
    uint64_t rowsWanted = 0;
    bool gathered = gatherRowBytes(geometry, raster, rows, rowsWanted);
    bool ok = gathered && writeRows(stream, rows);
    std::free(rows.bytes);
    if (!gathered)
        stream.wanted = rowsWanted;
    ByteBuffer file{};
    if (ok) {
        // The chunks' framing: 8 bytes of signature, 12 for each chunk beyond its data.
        uint64_t chunks = 3 + (stream.size + IDAT_LIMIT - 1) / IDAT_LIMIT;
        reserve(file, PNG_SIGNATURE_SIZE + 12 * chunks + 13 + 6 + stream.size);
        writeFile(file, geometry, stream);
    }
    wanted = ok ? file.wanted : stream.wanted;
    release(stream);
    if (!ok || file.wanted != 0) {
        release(file);
        return false;
    }
    png = PngBytes{file.data, file.size};
    return true;
}
