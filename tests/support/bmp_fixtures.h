// Windows bitmaps (BMP) for tests, written by the test code itself from a Bitmap of
// plain pixels: every form the import reads, and forms it must refuse.
#pragma once

#include "pbm_fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

// A colour as 0xRRGGBB.
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t WHITE = 0xFFFFFF;

// The fields of a BMP and how its pixels are stored. The defaults are what skydump
// writes: a 40-byte header, 1 bit per pixel, index 0 white and index 1 black, rows
// bottom up, 2835 pixels per metre.
struct BmpForm {
    uint32_t headerSize = 40;  // 12, 40, 108, 124 (or any other, for a refusal)
    uint16_t planes = 1;       //
    uint16_t bitsPerPixel = 1; // 1, 4, 8, 16, 24, 32 (or any other)
    uint32_t compression = 0;  // 0 BI_RGB, 3 BI_BITFIELDS, ...
    bool topDown = false;      // a negative height, the top row first
    std::vector<uint32_t> palette = {WHITE, BLACK}; // for bitsPerPixel <= 8
    uint32_t colorsUsed = 0;       // the header's count (0: all that the depth gives)
    uint32_t inkIndex = 1;         // the palette index of a black pixel of the Bitmap
    uint32_t paperIndex = 0;       // and of a white one
    uint32_t ink = BLACK;          // the colour of a black pixel, at more than 8 bits
    uint32_t paper = WHITE;        // and of a white one
    uint32_t masks[3] = {0, 0, 0}; // red, green, blue, for BI_BITFIELDS (else 0)
    uint32_t alphaMask = 0;        // in a 108- or 124-byte header; the pixels' alpha
    uint32_t inkAlpha = 255;       // the alpha of a black pixel and of a white one,
    uint32_t paperAlpha = 255;     // 0-255, stored where alphaMask is not 0
    bool masksAfterHeader = true;  // with a 40-byte header the masks follow it
    int64_t width = -1;            // the stated size, when not the Bitmap's (-1)
    int64_t height = -1;           // (its magnitude; topDown gives the sign)
    int64_t pixelOffset = -1;      // the stated offset of the rows, when not the true one
    uint32_t gap = 0;              // bytes between the palette and the rows
    uint32_t pixelsPerMetre = 2835;
    bool sizesFilled = true; // bfSize and biSizeImage filled in, else 0
};

// A pixel of another colour than ink and paper: at `column` and `row` (from the top),
// `colour` (0xRRGGBB) with `alpha` (0-255, stored where the form has an alpha mask), or,
// at 8 bits and below, the palette index `colour`.
struct OddPixel {
    uint32_t column;
    uint32_t row;
    uint32_t colour;
    uint32_t alpha = 255;
};

// The whole file of `bitmap` in `form`, with `odd` pixels painted over it.
std::vector<uint8_t> bmpFile(const Bitmap& bitmap, const BmpForm& form = {},
                             const std::vector<OddPixel>& odd = {});

// The bytes of the rows alone (what follows the headers, palette and gap).
uint64_t bmpPixelBytes(const Bitmap& bitmap, const BmpForm& form);

// The offset of the rows in the file that bmpFile writes for `form`.
uint32_t bmpPixelOffset(const BmpForm& form);

// A BMP for the reader, for the 800 x 400 bitmap of headerCasePlanets(): the file, what
// the reader says, and the stars it hands on when it accepts the file.
struct BmpCase {
    std::string name;
    std::vector<uint8_t> file;
    BitmapStatus status;
    std::string message; // empty when the bitmap is accepted without a word
    Bitmap stars;        // the stars of an accepted bitmap
};
const std::vector<BmpCase>& bmpCases();
