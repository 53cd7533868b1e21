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
