// How a bitmap's format is told. By skydump from the file name it is given: ".bmp" or
// ".png" at its end, in any letter case ("map.PNG" from a Windows dialog is as good as
// "map.png"). By skyload, and by the frame that names a bitmap given in the XY file's
// place, from the file's first bytes.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>

enum class BitmapFormat {
    None, // none of these: skyload reads it as P4, whose reader refuses it
    P4,
    Bmp,
    Png,
};

// The format of a file that begins with `bytes` (`size` of them, fewer only at the end
// of the file): "P4" a P4, "BM" a BMP, and the first byte of PNG's signature a PNG, whose
// reader checks the rest of the signature. Two bytes at most are looked at.
inline BitmapFormat bitmapFormatOf(const uint8_t* bytes, uint32_t size)
{
    if (size >= 1 && bytes[0] == 0x89)
        return BitmapFormat::Png;
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return BitmapFormat::Bmp;
    if (size >= 2 && bytes[0] == 'P' && bytes[1] == '4')
        return BitmapFormat::P4;
    return BitmapFormat::None;
}

// The format's name in messages ("PNG").
inline const char* bitmapFormatName(BitmapFormat format)
{
    switch (format) {
    case BitmapFormat::None:
        break;
    case BitmapFormat::P4:
        return "P4";
    case BitmapFormat::Bmp:
        return "BMP";
    case BitmapFormat::Png:
        return "PNG";
    }
    return "";
}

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
