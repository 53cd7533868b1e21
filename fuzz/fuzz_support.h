// What the fuzz targets share: the invariant check, the silenced console, and the
// layout of the import target's input (an XY file and a bitmap in one byte string).
#pragma once

#include "byte_view.h"
#include "map_geometry.h"
#include "xy_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// An invariant the code under test must keep, whatever the input. A failure aborts, so
// libFuzzer saves the input as a crash and the replay test fails.
#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? void(0) : fuzzCheckFailed(#condition, __FILE__, __LINE__))

[[noreturn]] inline void fuzzCheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

// The largest raster the targets allocate. Larger ones are handled by the tools alike,
// but would slow the search tenfold: under ASan every allocation and release of a raster
// costs time in proportion to its size. The geometry is checked for every size; drawing
// and placement do not depend on the size beyond it. 4 MiB holds a map of 10400 columns
// at the greatest height, or 83600 at the least.
constexpr uint32_t RASTER_CAP = 4u << 20;

// The tools print every message with printf; at millions of runs that printing would be
// most of the work. libFuzzer reports on standard error, which stays.
inline void silenceStdout()
{
    // A failed freopen leaves stdout closed, and printing to it undefined: stop at once.
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
}

// Every target's start, before its first input (fuzz_support.cpp): silences stdout.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// Validation, block walk, scan and geometry, as both tools run them before their body:
// false when the tools refuse the file.
inline bool inspectXy(ByteView view, PlanetList& planets, MapGeometry& geometry)
{
    uint32_t first = 0;
    return validateXyFile(view, first) == XyCheck::Valid &&
           scanPlanets(view, first, planets) == ScanStatus::Ok && geometryFor(planets, geometry);
}

// The import target's input: a 2-byte little-endian length n, then n bytes of XY file,
// then the bitmap, which is the rest. A length beyond the input takes all of it, so
// every byte string is a valid input; an XY file is at most 65535 bytes here.
struct ImportInput {
    ByteView xy;
    const uint8_t* pbm;
    size_t pbmSize;
};

// The little-endian length of the XY file that opens the import target's input.
constexpr size_t IMPORT_LENGTH_BYTES = 2;

inline ImportInput splitImportInput(const uint8_t* data, size_t size)
{
    bool hasLength = size >= IMPORT_LENGTH_BYTES;
    size_t length = hasLength ? size_t(data[0] | data[1] << 8) : 0;
    size_t rest = hasLength ? size - IMPORT_LENGTH_BYTES : 0;
    if (length > rest)
        length = rest;
    const uint8_t* xy = hasLength ? data + IMPORT_LENGTH_BYTES : data;
    return ImportInput{ByteView{xy, uint32_t(length)}, xy + length, rest - length};
}

// The input that splitImportInput takes apart into `xy` and `pbm`; `xy` must be at most
// 65535 bytes long.
inline std::vector<uint8_t> joinImportInput(const std::vector<uint8_t>& xy,
                                            const std::vector<uint8_t>& pbm)
{
    // Sized once and filled in place: appending to a 2-byte vector made GCC 12 at -O3
    // see a copy past its end (-Warray-bounds) on a path that grows the vector first.
    std::vector<uint8_t> input(IMPORT_LENGTH_BYTES + xy.size() + pbm.size());
    input[0] = uint8_t(xy.size());
    input[1] = uint8_t(xy.size() >> 8);
    auto xyStart = input.begin() + IMPORT_LENGTH_BYTES;
    std::copy(xy.begin(), xy.end(), xyStart);
    std::copy(pbm.begin(), pbm.end(), xyStart + std::ptrdiff_t(xy.size()));
    return input;
}

// The journal target's input: one byte of what was found at the journal's path (see
// JOURNAL_FLAG_*), a 2-byte little-endian length n, n bytes of XY file, then the
// journal's bytes, the rest. A length beyond the input takes all of it.
constexpr uint8_t JOURNAL_KIND_MASK = 0x07;     // SideKind: 0 regular, 1 link, 2 directory,
                                                // 3 other, 4 and up missing
constexpr uint8_t JOURNAL_FLAG_LINKED = 0x08;   // two names
constexpr uint8_t JOURNAL_FLAG_STRANGER = 0x10; // another user's
constexpr uint8_t JOURNAL_FLAG_WRITABLE = 0x20; // others may write it
constexpr uint8_t JOURNAL_FLAG_RESEAL = 0x40;   // its checksum made to fit first
constexpr uint8_t JOURNAL_FLAG_ITS_FILE = 0x80; // the XY file's identity is the one it
                                                // records (else a fixed other one)
constexpr size_t JOURNAL_INPUT_HEAD = 3;

struct JournalInput {
    uint8_t flags;
    ByteView xy;
    ByteView journal;
};

inline JournalInput splitJournalInput(const uint8_t* data, size_t size)
{
    if (size < JOURNAL_INPUT_HEAD || size > UINT32_MAX)
        return JournalInput{0, {data, 0}, {data, 0}};
    size_t length = std::min(size_t(data[1] | data[2] << 8), size - JOURNAL_INPUT_HEAD);
    const uint8_t* xy = data + JOURNAL_INPUT_HEAD;
    return JournalInput{data[0],
                        {xy, uint32_t(length)},
                        {xy + length, uint32_t(size - JOURNAL_INPUT_HEAD - length)}};
}

// The input splitJournalInput takes apart; `xy` at most 65535 bytes.
inline std::vector<uint8_t> joinJournalInput(uint8_t flags, const std::vector<uint8_t>& xy,
                                             const std::vector<uint8_t>& journal)
{
    // One allocation, the pieces copied in: GCC 12 at -O3 takes a vector's insert after
    // a few bytes for an overflow (-Warray-bounds).
    std::vector<uint8_t> input(JOURNAL_INPUT_HEAD + xy.size() + journal.size());
    input[0] = flags;
    input[1] = uint8_t(xy.size());
    input[2] = uint8_t(xy.size() >> 8);
    std::copy(xy.begin(), xy.end(), input.begin() + JOURNAL_INPUT_HEAD);
    std::copy(journal.begin(), journal.end(),
              input.begin() + ptrdiff_t(JOURNAL_INPUT_HEAD + xy.size()));
    return input;
}
