// Bounded access to bytes that came from the user.
//
// Both input files may be truncated, hand-edited or of the wrong kind, so nothing in
// the tools indexes the XY file's content directly: every read goes through these
// helpers, which say no instead of reading past the end.
#pragma once

#include <cstdint>
#include <cstring>

struct ByteView {
    const uint8_t* data;
    uint32_t size;
};

// The byte at `offset`, or false if the view ends before it.
inline bool readU8(ByteView view, uint32_t offset, uint8_t& value)
{
    if (offset >= view.size)
        return false;
    value = view.data[offset];
    return true;
}

// The little-endian 16-bit word at `offset`, or false if fewer than 2 bytes remain.
// Tested by subtraction: `offset + 2` could wrap around and pass the check.
inline bool readLe16(ByteView view, uint32_t offset, uint16_t& word)
{
    if (offset > view.size || view.size - offset < 2)
        return false;
    const uint8_t* p = view.data + offset;
    word = uint16_t(p[0] | p[1] << 8);
    return true;
}

// The little-endian 32-bit word at `offset`, or false if fewer than 4 bytes remain.
// Records need not be aligned, so the word is assembled byte by byte.
inline bool readLe32(ByteView view, uint32_t offset, uint32_t& word)
{
    if (offset > view.size || view.size - offset < 4)
        return false;
    const uint8_t* p = view.data + offset;
    word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}

// True when the `size` bytes at `data` are all 0: a cache line at a time, the OR of eight
// words one branch per 64 bytes. How a mostly empty raster is told from a drawn one.
inline bool isAllZero(const uint8_t* data, uint64_t size)
{
    uint64_t i = 0;
    for (; i + 64 <= size; i += 64) {
        uint64_t w[8];
        std::memcpy(w, data + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0)
            return false;
    }
    for (; i < size; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

// The index of the first byte other than `value` in bytes[i, size), or `size`: a cache
// line at a time while it is all `value`, then a word, then a byte.
inline uint64_t nextOtherThan(const uint8_t* bytes, uint64_t i, uint64_t size, uint8_t value)
{
    const uint64_t LINE = 64;
    const uint64_t all = value * 0x0101010101010101u;
    uint64_t w[8];
    for (; i + LINE <= size; i += LINE) {
        std::memcpy(w, bytes + i, sizeof w); // the bytes need not be aligned
        if (((w[0] ^ all) | (w[1] ^ all) | (w[2] ^ all) | (w[3] ^ all) | (w[4] ^ all) |
             (w[5] ^ all) | (w[6] ^ all) | (w[7] ^ all)) != 0)
            break;
    }
    for (; i + 8 <= size; i += 8) {
        std::memcpy(w, bytes + i, 8);
        if (w[0] != all)
            break;
    }
    for (; i < size && bytes[i] == value; ++i) {
    }
    return i;
}

// The index of the first non-zero byte in bytes[i, size), or `size`.
inline uint64_t nextNonZero(const uint8_t* bytes, uint64_t i, uint64_t size)
{
    return nextOtherThan(bytes, i, size, 0);
}

// Stores `word` little-endian at `p`; the caller has checked that 4 bytes are there.
inline void storeLe32(uint8_t* p, uint32_t word)
{
    p[0] = uint8_t(word);
    p[1] = uint8_t(word >> 8);
    p[2] = uint8_t(word >> 16);
    p[3] = uint8_t(word >> 24);
}
