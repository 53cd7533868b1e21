// Fuzz target: any bytes as an XY file, through everything both tools do with it before
// their bodies (the read from the disk a piece at a time, validation, block walk, planet
// scan, geometry) and then the drawing of the export, and skydump's look at the first
// bytes of an existing file it is asked to write over. Besides the sanitizers, it checks what the
// tools rely on afterwards: the list ends at a terminator inside the file, the geometry holds every
// planet, and every planet that has a row is drawn at its pixel. For a raster up to a megabyte, the
// PNG the export writes of it is read back by the import's reader: the same rows, no word.
#include "bitmap_input.h"
#include "export_body.h"
#include "formats/pbm.h"
#include "formats/png_format.h"
#include "fuzz_support.h"
#include "map_geometry.h"
#include "xy_file.h"
#include "xy_transaction.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// Checking that no stray pixel is set reads the whole raster; do it while that is cheap.
constexpr uint32_t STRAY_CHECK_CAP = 1u << 20;

void checkGeometry(const PlanetList& planets, const MapGeometry& geometry)
{
    FUZZ_CHECK(geometry.width % MAP_STEP == 0 && geometry.width > planets.xSum);
    FUZZ_CHECK(geometry.height % MAP_STEP == 0 && geometry.height > planets.maxYOffset);
    FUZZ_CHECK(geometry.height <= roundUpToStep(Y_LIMIT - Y_ORIGIN));
    FUZZ_CHECK(uint64_t(geometry.stride) * 8 == geometry.width);
    FUZZ_CHECK(uint64_t(geometry.stride) * geometry.height == geometry.rasterSize);
    std::string header = pbmHeader(geometry);
    FUZZ_CHECK(header == "P4\n" + std::to_string(geometry.width) + " " +
                             std::to_string(geometry.height) + "\n");
}

// Calls `visit` with the byte index and mask of the pixel of every planet that has a row,
// walking the list as the drawing does, and checks the walk against the scan.
template <typename Visit>
void forEachPixel(ByteView view, const PlanetList& planets, const MapGeometry& geometry,
                  Visit visit)
{
    uint64_t column = 0;
    for (uint32_t i = 0; i < planets.count; ++i) {
        uint32_t word = 0;
        FUZZ_CHECK(readLe32(view, planets.first + i * RECORD_SIZE, word));
        PlanetRecord record = decodePlanet(word);
        column += record.xDistance;
        if (record.y < Y_ORIGIN)
            continue;
        FUZZ_CHECK(column < geometry.width && record.y - Y_ORIGIN < geometry.height);
        visit(pixelByte(geometry, rowFromTop(geometry, record.y), uint32_t(column)),
              pixelMask(uint32_t(column)));
    }
    FUZZ_CHECK(column == planets.xSum);
}

// Checks that every planet with a row has its pixel set and, for a raster small enough,
// that no other pixel is. Clears the planets' pixels on the way.
void checkDrawing(ByteView view, const PlanetList& planets, const MapGeometry& geometry,
                  uint8_t* raster)
{
    forEachPixel(view, planets, geometry,
                 [raster](uint32_t byte, uint8_t mask) { FUZZ_CHECK(raster[byte] & mask); });
    if (geometry.rasterSize > STRAY_CHECK_CAP)
        return;
    forEachPixel(view, planets, geometry,
                 [raster](uint32_t byte, uint8_t mask) { raster[byte] &= uint8_t(~mask); });
    // Blank now: memcmp against itself shifted by one byte tests that at library speed.
    FUZZ_CHECK(raster[0] == 0 && std::memcmp(raster, raster + 1, geometry.rasterSize - 1) == 0);
}

// The PNG of the raster, read back as skyload reads it, gives the raster row by row.
void checkPng(const MapGeometry& geometry, const uint8_t* raster)
{
    PngBytes png{};
    uint64_t wanted = 0;
    FUZZ_CHECK(encodePng(geometry, raster, png, wanted));
    std::FILE* stream = fmemopen(png.data, png.size, "rb");
    FUZZ_CHECK(stream != nullptr);
    BitmapInput input{};
    FUZZ_CHECK(openBitmapStream(stream, geometry, input) == BitmapStatus::Ok);
    for (uint32_t i = 0; i < geometry.height; ++i) {
        RasterRow row{};
        FUZZ_CHECK(readRow(input, row) == BitmapStatus::Ok);
        uint32_t top = geometry.height - 1 - row.rowFromBottom;
        FUZZ_CHECK(std::memcmp(row.bits, raster + pixelByte(geometry, top, 0), geometry.stride) ==
                   0);
    }
    FUZZ_CHECK(input.midtones == 0);
    releaseBitmap(input);
    freePngBytes(png);
}

// What the validation and the scan make of `view`, for comparison.
struct Inspected {
    XyCheck check;
    uint32_t listStart;
    ScanStatus scan;
    uint32_t count;
    uint64_t xSum;
    uint32_t maxYOffset;
    bool operator==(const Inspected&) const = default;
};

Inspected inspect(ByteView view)
{
    Inspected found{};
    XyFindings findings{};
    found.check = checkXyFile(view, findings);
    if (found.check != XyCheck::Valid)
        return found;
    found.listStart = findings.listStart;
    PlanetList list{};
    LowPlanets low{};
    found.scan = countPlanets(view, findings.listStart, list, low);
    found.count = list.count;
    found.xSum = list.xSum;
    found.maxYOffset = list.maxYOffset;
    return found;
}

// The bytes as a file on the disk (a file in memory, with a name in /proc): the tools
// read an XY file a piece at a time until it holds what the validation and the scan
// need, and must come to what the whole file gives; skydump's look at the first bytes
// of an existing file must see a file of the game exactly when the bytes begin as one.
void checkReadFromTheDisk(ByteView view)
{
    int fd = memfd_create("fuzz-xy", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, view.data, view.size) == ssize_t(view.size));
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    OpenedXyFile xy{ToolMode::ReadOnly, path.c_str(), OpenedFile{}, 0, {}, {}};
    OpenResult opened = platformOpenFile(path.c_str(), FileAccess::Read, xy.file);
    FUZZ_CHECK(opened == (view.size == 0 ? OpenResult::CantRead : OpenResult::Ok));
    if (opened == OpenResult::Ok) {
        FUZZ_CHECK(platformReadPrefix(xy.file, FIRST_PIECE) && readXyFile(xy));
        ByteView held = viewOf(xy);
        FUZZ_CHECK(held.size <= view.size && std::memcmp(held.data, view.data, held.size) == 0);
        FUZZ_CHECK(inspect(held) == inspect(view));
        closeXyFile(xy);
    }
    FUZZ_CHECK(holdsGameFile(path.c_str()) == beginsAsXyFile(view));
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    ByteView view{data, uint32_t(size)};
    checkReadFromTheDisk(view);
    uint32_t first = 0;
    if (validateXyFile(view, first) != XyCheck::Valid)
        return 0;
    // The list starts past both block headers, two walks of at most 1024 bytes each.
    FUZZ_CHECK(first >= 4 && first <= 2 * (2 + 1022));
    PlanetList planets{};
    if (scanPlanets(view, first, planets) != ScanStatus::Ok)
        return 0;
    uint32_t terminator = 0;
    FUZZ_CHECK(planets.first == first);
    FUZZ_CHECK(
        readLe32(view, uint32_t(first + uint64_t(planets.count) * RECORD_SIZE), terminator) &&
        isTerminator(terminator));
    MapGeometry geometry{};
    if (!geometryFor(planets, geometry))
        return 0;
    checkGeometry(planets, geometry);
    if (geometry.rasterSize > RASTER_CAP)
        return 0;
    uint8_t* raster = static_cast<uint8_t*>(std::calloc(geometry.rasterSize, 1));
    FUZZ_CHECK(raster != nullptr);
    drawPlanets(view, planets, geometry, raster);
    if (geometry.rasterSize <= STRAY_CHECK_CAP)
        checkPng(geometry, raster);
    checkDrawing(view, planets, geometry, raster);
    std::free(raster);
    return 0;
}
