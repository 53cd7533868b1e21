/*
 * Checks a bitmap's stated size against the map geometry and prints the same mismatch message for
 * every bitmap format.
 */
#include "formats/bitmap_status.h"

#include <cstdio>

BitmapStatus checkBitmapSize(const MapGeometry& geometry, const char* format, int64_t width,
                             int64_t height)
{
    if (width == int64_t(geometry.width) && height == int64_t(geometry.height))
        return BitmapStatus::Ok;
    // The sizes read print as long long, so a width or height beyond 32 bits shows in full.
    std::printf("Error: %s file is wrong size (expected %dx%d, got %lldx%lld)\n", format,
                int(geometry.width), int(geometry.height), static_cast<long long>(width),
                static_cast<long long>(height));
    return BitmapStatus::WrongSize;
}
