#include "platform_shared.h"
#include "platform.h"

#include <cstdlib>
#include <cstring>

namespace
{

// How many more flushes fail, as a test asks.
uint32_t flushesToFail = 0;

} // namespace

bool failThisFlush()
{
    if (flushesToFail == 0)
        return false;
    if (flushesToFail != UINT32_MAX)
        --flushesToFail;
    return true;
}

void platformFailFlushes(uint32_t count)
{
    flushesToFail = count;
}

bool platformReadPrefix(OpenedFile& file, uint64_t upTo)
{
    // Read, not mapped: a mapping would end the process (SIGBUS, or an in-page exception
    // on Windows) when another program shortens the file, would let a stray store reach
    // the disk, and would not fit a 32-bit process for a large file; and a copy is what
    // the content check compares the file with later.
    uint64_t want = upTo < file.length ? upTo : file.length;
    if (want <= file.held)
        return file.held > 0;
    if (want > SIZE_MAX)
        return false;
    uint8_t* grown =
        static_cast<uint8_t*>(std::realloc(const_cast<uint8_t*>(file.bytes), size_t(want)));
    if (grown == nullptr)
        return false;
    file.bytes = grown;
    int64_t got = readFileAt(file.handle, grown + file.held, want - file.held, file.held);
    if (got < 0)
        return false;
    file.held += uint64_t(got);
    // Shorter than it was: another program cut it meanwhile.
    if (file.held < want)
        file.length = file.held;
    return file.held > 0;
}

bool fileBeginsWith(intptr_t handle, const uint8_t* bytes, uint64_t size)
{
    uint8_t piece[65536];
    for (uint64_t at = 0; at < size; at += sizeof piece) {
        uint64_t want = size - at < sizeof piece ? size - at : sizeof piece;
        if (readFileAt(handle, piece, want, at) != int64_t(want) ||
            std::memcmp(piece, bytes + at, size_t(want)) != 0)
            return false;
    }
    return true;
}

std::string lettersOf(uint64_t seed)
{
    // splitmix64's finalizer spreads every input bit over the output.
    uint64_t x = seed;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string letters;
    for (int i = 0; i < 6; ++i, x /= 62)
        letters += LETTERS[x % 62];
    return letters;
}
