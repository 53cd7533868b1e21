// Fuzz target: an XY file and a bitmap in one input (see splitImportInput), through
// everything skyload does with them: the XY file's check, scan and geometry, the bitmap
// reader on an in-memory stream handing its rows to the star scan, and the placement on
// a copy of the view. A PNG gets every chunk's CRC made right first: a mutation of a
// chunk's bytes would otherwise end at its CRC, never reaching the decoder (the CRC
// checks themselves are the unit tests' business).
//
// Besides the sanitizers, it checks what the universe's owner relies on. The reader hands
// on every row of the raster exactly once. A refused
// placement leaves every byte as it was. After a placement, the next scan finds the
// same number of planets, no byte outside the planet list has changed, the records
// without a star keep their bytes, and the rewritten ones are the stars of the bitmap
// in placement order, numbered from 49.
#include "bitmap_input.h"
#include "formats/png_format.h"
#include "fuzz_support.h"
#include "star_placement.h"
#include "tool_frame.h"

#include <bit>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace
{

uint64_t countStars(const uint8_t* raster, uint32_t size)
{
    uint64_t stars = 0;
    for (uint32_t i = 0; i < size; ++i)
        stars += uint64_t(std::popcount(raster[i]));
    return stars;
}

bool isSet(const uint8_t* raster, const MapGeometry& geometry, uint64_t column, uint32_t y)
{
    return column < geometry.width && y >= Y_ORIGIN && y - Y_ORIGIN < geometry.height &&
           (raster[pixelByte(geometry, rowFromTop(geometry, y), uint32_t(column))] &
            pixelMask(uint32_t(column))) != 0;
}

// The first `written` records of `after` against the raster they came from: each is a
// set pixel, in placement order (a column from the bottom up, then the next column), and
// numbered from IDENT_BASE. A field at its limit may have been truncated: from the first
// X distance of 1023 on the columns are no longer exact, and a Y of 4095 may stand for
// any row above it; those pixels are not looked up.
void checkRewritten(ByteView after, const PlanetList& planets, const MapGeometry& geometry,
                    const uint8_t* raster, uint32_t written)
{
    uint64_t column = 0;
    bool exactColumn = true;
    uint32_t previousY = 0;
    for (uint32_t i = 0; i < written; ++i) {
        uint32_t word = 0;
        FUZZ_CHECK(readLe32(after, planets.first + i * RECORD_SIZE, word));
        PlanetRecord record = decodePlanet(word);
        FUZZ_CHECK(record.ident == (i + IDENT_BASE) % (IDENT_LIMIT + 1));
        FUZZ_CHECK(record.y >= Y_ORIGIN);
        // Stars of one column come bottom up; a truncated Y may repeat 4095.
        if (i > 0 && record.xDistance == 0)
            FUZZ_CHECK(record.y > previousY || record.y == Y_LIMIT);
        previousY = record.y;
        column += record.xDistance;
        exactColumn = exactColumn && record.xDistance < X_DISTANCE_LIMIT;
        if (exactColumn && record.y < Y_LIMIT)
            FUZZ_CHECK(isSet(raster, geometry, column, record.y));
    }
}

void checkPlacement(ByteView before, const PlanetList& planets, const MapGeometry& geometry,
                    const StarScan& scan, const uint8_t* raster)
{
    std::vector<uint8_t> copy(before.data, before.data + before.size);
    PlacementResult outcome{};
    PlacementStatus placed = placeStars(scan, geometry, planets,
                                        WritableView{copy.data(), uint32_t(copy.size())}, outcome);
    if (placed != PlacementStatus::Ok) {
        // Only a star that would read as the terminator is refused here: the list lies in
        // the view, and a planet list of this size always finds memory.
        FUZZ_CHECK(placed == PlacementStatus::TerminatorStar);
        FUZZ_CHECK(std::memcmp(copy.data(), before.data, before.size) == 0);
        return;
    }
    ByteView after{copy.data(), uint32_t(copy.size())};
    uint64_t stars = countStars(raster, geometry.rasterSize);
    FUZZ_CHECK(scan.stars == stars);
    uint32_t written = stars < planets.count ? uint32_t(stars) : planets.count;
    FUZZ_CHECK(outcome.written == written);
    FUZZ_CHECK(outcome.miscounted == (stars != planets.count));
    uint32_t writtenEnd = planets.first + written * RECORD_SIZE;
    // Before the first rewritten record and after the last one, every byte is as it was:
    // the file's header blocks, the records without a star, the terminator, the rest.
    FUZZ_CHECK(std::memcmp(copy.data(), before.data, planets.first) == 0);
    FUZZ_CHECK(std::memcmp(copy.data() + writtenEnd, before.data + writtenEnd,
                           before.size - writtenEnd) == 0);
    checkRewritten(after, planets, geometry, raster, written);

    // The next run of either tool sees the same list, or the write-back refuses the
    // placement: only where the list holds the filetype byte can it change how a run
    // reads the file.
    uint8_t filetype = 0;
    uint32_t nextCount = 0;
    ByteView throughTerminator{copy.data(), planets.first + (planets.count + 1) * RECORD_SIZE};
    NextRead next = checkNextRead(throughTerminator, planets, filetype, nextCount);
    FUZZ_CHECK(next != NextRead::ListChanged);
    if (next == NextRead::FiletypeChanged) {
        FUZZ_CHECK(planets.first <= FILETYPE_OFFSET && filetype != 0);
        return;
    }
    PlanetList again{};
    MapGeometry unused{};
    uint32_t first = 0;
    FUZZ_CHECK(validateXyFile(after, first) == XyCheck::Valid && first == planets.first);
    FUZZ_CHECK(scanPlanets(after, first, again) == ScanStatus::Ok);
    FUZZ_CHECK(again.count == planets.count);
    FUZZ_CHECK(geometryFor(again, unused));
}

// Reads every row of the bitmap into the scan and into `raster` (what the reader handed
// on, each row in its place), checking that each row comes once. False when the reader
// refuses the bitmap.
bool readBitmap(BitmapInput& input, const MapGeometry& geometry, StarScan& scan,
                std::vector<uint8_t>& raster)
{
    std::vector<bool> seen(geometry.height, false);
    for (uint32_t i = 0; i < geometry.height; ++i) {
        RasterRow row{};
        if (readRow(input, row) != BitmapStatus::Ok)
            return false;
        FUZZ_CHECK(row.rowFromBottom < geometry.height && !seen[row.rowFromBottom]);
        seen[row.rowFromBottom] = true;
        std::memcpy(&raster[pixelByte(geometry, geometry.height - 1 - row.rowFromBottom, 0)],
                    row.bits, geometry.stride);
        scanRow(scan, row.bits, row.rowFromBottom);
    }
    return true;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Rewrites the CRC of every whole chunk of a PNG (up to IEND or the end of the bytes) to
// match its type and data.
void fixPngCrcs(std::vector<uint8_t>& bytes)
{
    if (bytes.size() < PNG_SIGNATURE_SIZE ||
        std::memcmp(bytes.data(), PNG_SIGNATURE, PNG_SIGNATURE_SIZE) != 0)
        return;
    for (size_t at = PNG_SIGNATURE_SIZE; bytes.size() - at >= 12;) {
        uint64_t length = be32(&bytes[at]);
        if (bytes.size() - at - 12 < length)
            return;
        uint32_t crc = uint32_t(crc32_z(0, &bytes[at + 4], size_t(length) + 4));
        uint8_t* stored = &bytes[at + 8 + size_t(length)];
        for (int i = 0; i < 4; ++i)
            stored[i] = uint8_t(crc >> (24 - 8 * i));
        if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0)
            return;
        at += 12 + size_t(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImportInput input = splitImportInput(data, size);
    PlanetList planets{};
    MapGeometry geometry{};
    if (!inspectXy(input.xy, planets, geometry) || geometry.rasterSize > RASTER_CAP)
        return 0;
    StarScan scan;
    FUZZ_CHECK(beginStarScan(scan, geometry, planets.count));
    std::vector<uint8_t> bitmapBytes(input.pbm, input.pbm + input.pbmSize);
    fixPngCrcs(bitmapBytes);
    uint8_t none = 0;
    std::FILE* stream =
        fmemopen(bitmapBytes.empty() ? &none : bitmapBytes.data(), bitmapBytes.size(), "rb");
    FUZZ_CHECK(stream != nullptr);
    BitmapInput bitmap{};
    std::vector<uint8_t> raster(geometry.rasterSize, 0);
    bool read = openBitmapStream(stream, geometry, bitmap) == BitmapStatus::Ok &&
                readBitmap(bitmap, geometry, scan, raster);
    releaseBitmap(bitmap);
    if (read) {
        finishStarScan(scan);
        checkPlacement(input.xy, planets, geometry, scan, raster.data());
    }
    return 0;
}
