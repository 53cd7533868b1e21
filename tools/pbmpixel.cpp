// pbmpixel: lists, sets or clears black pixels of a raw PBM, the smallest bitmap editor
// there is, so that the demo can edit a star map without any other program.
//
//   pbmpixel list FILE.pbm             one "column row" line per black pixel, rows from
//                                      the top, top row first
//   pbmpixel set FILE.pbm COLUMN ROW   makes the pixel black
//   pbmpixel clear FILE.pbm COLUMN ROW makes the pixel white
//
// It reads only the form skydump writes: "P4\n<width> <height>\n" and the raster, and
// writes that form back.
#include "bitmap.h"
#include "xy_generator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

int usage()
{
    std::fprintf(stderr, "usage: pbmpixel list FILE.pbm\n"
                         "       pbmpixel set|clear FILE.pbm COLUMN ROW\n");
    return 2;
}

void listPixels(const Bitmap& bitmap)
{
    for (const Pixel& pixel : blackPixels(bitmap))
        std::printf("%u %u\n", pixel.column, pixel.row);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::vector<uint8_t> bytes;
    Bitmap bitmap;
    if (!readFileBytes(argv[2], bytes) || !readP4(bytes, bitmap)) {
        std::fprintf(stderr, "pbmpixel: %s is not a complete raw PBM\n", argv[2]);
        return 1;
    }
    if (std::strcmp(argv[1], "list") == 0 && argc == 3) {
        listPixels(bitmap);
        return 0;
    }
    bool set = std::strcmp(argv[1], "set") == 0;
    if ((!set && std::strcmp(argv[1], "clear") != 0) || argc != 5)
        return usage();
    unsigned long column = std::strtoul(argv[3], nullptr, 10);
    unsigned long row = std::strtoul(argv[4], nullptr, 10);
    if (column >= bitmap.geometry.width || row >= bitmap.geometry.height) {
        std::fprintf(stderr, "pbmpixel: pixel %lu %lu is outside the %u x %u bitmap\n", column, row,
                     bitmap.geometry.width, bitmap.geometry.height);
        return 1;
    }
    if (set)
        setPixel(bitmap, uint32_t(column), uint32_t(row));
    else
        clearPixel(bitmap, uint32_t(column), uint32_t(row));
    if (!writeFileBytes(argv[2], p4File(bitmap))) {
        std::fprintf(stderr, "pbmpixel: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
