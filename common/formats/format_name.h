// The file name that asks skydump for a format: ".bmp" or ".png" at its end, in any
// letter case ("map.PNG" from a Windows dialog is as good as "map.png").
#pragma once

#include <cctype>
#include <cstring>

// Whether `path` ends in `suffix` (lower case), in any letter case.
inline bool nameEndsWith(const char* path, const char* suffix)
{
    size_t length = std::strlen(path);
    size_t suffixLength = std::strlen(suffix);
    if (length < suffixLength)
        return false;
    for (size_t i = 0; i < suffixLength; ++i)
        if (std::tolower(static_cast<unsigned char>(path[length - suffixLength + i])) != suffix[i])
            return false;
    return true;
}

// The image format that a name's ending asks for where the tools write no such file:
// "JPEG" for "map.jpg", and so on; nullptr for a name that ends otherwise. skydump writes
// P4 for every name but ".bmp" and ".png", so that one of these would get a P4 that no
// viewer opens as what its name says.
inline const char* unwrittenFormatOf(const char* path)
{
    struct Ending {
        const char* suffix;
        const char* format;
    };
    static const Ending ENDINGS[] = {
        {".jpg", "JPEG"},      {".jpeg", "JPEG"},    {".jpe", "JPEG"},  {".jfif", "JPEG"},
        {".gif", "GIF"},       {".tif", "TIFF"},     {".tiff", "TIFF"}, {".webp", "WebP"},
        {".avif", "AVIF"},     {".heic", "HEIF"},    {".heif", "HEIF"}, {".jxl", "JPEG XL"},
        {".jp2", "JPEG 2000"}, {".ico", "ICO"},      {".tga", "TGA"},   {".pcx", "PCX"},
        {".psd", "Photoshop"}, {".xcf", "GIMP XCF"}, {".svg", "SVG"},
    };
    for (const Ending& ending : ENDINGS)
        if (nameEndsWith(path, ending.suffix))
            return ending.format;
    return nullptr;
}
