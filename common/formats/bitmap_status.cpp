#include "formats/bitmap_status.h"

#include <cstdio>

BitmapStatus checkBitmapSize(const MapGeometry& geometry, int64_t width, int64_t height)
{
    if (width == int64_t(geometry.width) && height == int64_t(geometry.height))
        return BitmapStatus::Ok;
    std::printf("Error: pbm file is wrong size (expected %dx%d, got %lldx%lld)\n",
                int(geometry.width), int(geometry.height), static_cast<long long>(width),
                static_cast<long long>(height));
    return BitmapStatus::WrongSize;
}
