// skyplanets XY OUT: the pixel of each planet of the XY file, for the web page's views
// of the map (the page draws each planet larger than its pixel, and links a planet's
// place before an import to its place after it). Prints nothing and ends with 0 when the
// file is an XY file with a whole planet list, 1 otherwise; the page runs it only on
// files skydump or skyload has just read.
//
// OUT, little-endian 32-bit words: the map's width and height, the number of planets,
// then for each planet in the order of the list its column and its row from the top,
// or -1 and -1 for a planet that has no pixel (below the map's bottom row).
#include "map_geometry.h"
#include "xy_file.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{

bool readWhole(const char* path, std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    uint8_t piece[65536];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

void put(std::vector<uint8_t>& out, int32_t value)
{
    auto word = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(word >> shift));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<uint8_t> bytes;
    if (argc != 3 || !readWhole(argv[1], bytes) || bytes.size() > UINT32_MAX)
        return 1;
    ByteView view{bytes.data(), uint32_t(bytes.size())};
    XyFindings findings{};
    PlanetList list{};
    LowPlanets low{};
    MapGeometry geometry{};
    if (checkXyFile(view, findings) != XyCheck::Valid ||
        countPlanets(view, findings.listStart, list, low) != ScanStatus::Ok ||
        !geometryFor(list, geometry))
        return 1;
    std::vector<uint8_t> out;
    out.reserve((3 + 2 * size_t(list.count)) * 4);
    put(out, int32_t(geometry.width));
    put(out, int32_t(geometry.height));
    put(out, int32_t(list.count));
    forEachPlanet(view, list, [&](uint64_t column, PlanetRecord record) {
        bool drawn = onMap(geometry, column, record.y);
        put(out, drawn ? int32_t(column) : -1);
        put(out, drawn ? int32_t(rowFromTop(geometry, record.y)) : -1);
    });
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr)
        return 1;
    bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
