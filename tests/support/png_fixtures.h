// PNG files for tests, written by the test code through libpng's own writer from a
// Bitmap of plain pixels, in every form the import reads and forms it must refuse; and a
// PNG file taken apart again, chunk by chunk, its image data inflated by zlib, to check
// skydump's PNG without the reader under test.
#pragma once

#include "bitmap.h"
#include "formats/bitmap_status.h"

#include <cstdint>
#include <string>
#include <vector>

// The samples of one pixel at the file's bit depth, in the file's order: grey; grey and
// alpha; red, green and blue; red, green, blue and alpha; or a palette index.
struct PngSamples {
    uint16_t v[4];
    bool operator==(const PngSamples&) const = default;
};

// A palette entry: 0xRRGGBB, and its alpha from tRNS (255 where tRNS gives none).
struct PngEntry {
    uint32_t colour;
    uint8_t alpha = 255;
};

// The fields of a PNG and how its pixels are stored. The defaults are what skydump
// writes: 1 bit per pixel, a palette of white at 0 and black at 1, not interlaced.
struct PngForm {
    int colourType = 3; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGB and alpha
    int bitDepth = 1;
    bool interlaced = false;
    std::vector<PngEntry> palette = {{0xFFFFFF}, {0x000000}}; // colour type 3
    uint32_t alphaEntries = 0; // a tRNS chunk with the alpha of this many first entries
    // The samples of a black and of a white pixel of the Bitmap; empty: black and white
    // at the form's depth (palette indices 1 and 0).
    std::vector<uint16_t> ink;
    std::vector<uint16_t> paper;
    // A tRNS chunk's colour for grey (one sample) or RGB (three), at the file's depth;
    // empty: none.
    std::vector<uint16_t> transparent;
};

// The form of `colourType` at `bitDepth`, black and white as the form stores them (a
// palette for colour type 3 only).
PngForm formOf(int colourType, int bitDepth, bool interlaced = false);

// A pixel of other samples than ink and paper, at `column` and `row` (from the top).
struct OddPngPixel {
    uint32_t column;
    uint32_t row;
    std::vector<uint16_t> samples;
};

// The whole file of `bitmap` in `form`, with `odd` pixels painted over it, written by
// libpng; empty when libpng refuses the form.
std::vector<uint8_t> pngFile(const Bitmap& bitmap, const PngForm& form = {},
                             const std::vector<OddPngPixel>& odd = {});

// One chunk of a PNG file.
struct PngChunk {
    std::string type;
    std::vector<uint8_t> data;
    uint64_t offset; // of its length field in the file
    uint32_t crc;    // as stored
};

// The chunks of `bytes` after the signature, up to IEND or the end of the bytes; false
// when the signature is not there or a chunk runs past the end.
bool pngChunks(const std::vector<uint8_t>& bytes, std::vector<PngChunk>& chunks);

// The colour type, bit depth and interlace method the IHDR of `bytes` states, as "C D I",
// or "not a PNG".
std::string pngForm(const std::vector<uint8_t>& bytes);

// The CRC a chunk must have.
uint32_t pngCrc(const PngChunk& chunk);

// `bytes` with a chunk of `type` and `data`, its CRC right, inserted before the first
// chunk of type `before`.
std::vector<uint8_t> withPngChunk(const std::vector<uint8_t>& bytes, const std::string& type,
                                  const std::vector<uint8_t>& data, const std::string& before);

// Rewrites the CRC of every chunk of `bytes` (up to IEND or the end) to match its type
// and data, so that a change to a chunk reaches what reads its content.
void fixPngCrcs(std::vector<uint8_t>& bytes);

// The image data of `chunks` (the IDAT chunks' data joined) inflated by zlib, whose
// check of the Adler-32 it passes; false when zlib finds the stream damaged or longer.
bool inflatePngData(const std::vector<PngChunk>& chunks, std::vector<uint8_t>& rows);

// What is wrong with `bytes` as the PNG skydump writes for `bitmap`, or "" when nothing
// is: the signature, then IHDR (the bitmap's size, 1 bit, palette, not interlaced), PLTE
// (white, black), IDAT chunks of one size but the last, IEND and nothing after it, every
// CRC right, and the image data, inflated, exactly the bitmap's rows, each after a zero
// filter byte.
std::string skydumpPngMismatch(const std::vector<uint8_t>& bytes, const Bitmap& bitmap);

// A PNG for the reader, for the 800 x 400 bitmap of headerCasePlanets(): the file, what
// the reader says, and the stars it hands on when it accepts the file.
struct PngCase {
    std::string name;
    std::vector<uint8_t> file;
    BitmapStatus status;
    std::string message; // empty when the bitmap is accepted without a word
    Bitmap stars;        // the stars of an accepted bitmap
};
const std::vector<PngCase>& pngCases();

// skydump's PNG of `bitmap` whose image data goes on after the last row with `matches`
// copies of 258 zero bytes and one more zero (258 * matches + 1 bytes inflated past the
// rows): the rows in stored blocks, then one block whose every copy takes two bits, so
// that 5 GiB of extra data take 5.2 MB. The image data is cut into IDAT chunks of
// `chunkSize` bytes; the stream and its Adler-32 are right, and so is every CRC.
std::vector<uint8_t> pngWithExtraData(const Bitmap& bitmap, uint64_t matches,
                                      uint32_t chunkSize = 65536);
