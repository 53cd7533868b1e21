// The programs our users edit bitmaps with, found on this machine, for the tests that
// make them read and write bitmaps next to skydump and skyload.
#pragma once

#include "bitmap.h"
#include "tool_runner.h"

#include <optional>
#include <string>
#include <vector>

// The path of ImageMagick's `program` ("convert", "identify"), or "" when it is not
// installed. /usr/bin comes first, then PATH; only a compiled program whose -version
// names ImageMagick counts, so a script that merely stands in for it is passed over.
std::string imageMagick(const std::string& program);

// Debian's own Python, for which python3-pil installs Pillow (a Python earlier on PATH
// may lack it), or "" when Pillow cannot be imported there.
std::string pythonWithPillow();

// A PNG that Pillow saves: its mode, whether a pixel is erased as an editor's eraser
// leaves it (transparent, storing black), and the form the saved file has (colour type,
// bit depth and interlace, as pngForm gives them).
struct PillowPng {
    const char* mode;
    bool erase;
    const char* form;
};

// Every mode Pillow saves PNG in: 1 bit, 8-bit grey, grey and alpha, an 8-bit palette,
// RGB, RGBA and 16-bit grey ("I;16": the grey levels spread over 16 bits); and RGBA and
// LA with a pixel erased.
extern const std::vector<PillowPng> PILLOW_PNGS;

// Pillow (`python`, from pythonWithPillow) opens the map at `in` as grey levels, moves the
// black pixel at `pixel` to `movedTo` when one is given, and saves it as the PNG `out` in
// `png`'s mode, with the pixel at `pixel` erased when `png.erase`.
ToolRun pillowSavePng(const std::string& python, const std::string& in, const std::string& out,
                      const PillowPng& png, Pixel pixel, std::optional<Pixel> movedTo = {});

// Runs `line` with /bin/sh, for the editors that write to standard output.
ToolRun runShell(const std::string& line);

// `text` quoted for /bin/sh.
std::string shellQuoted(const std::string& text);

// The black pixels that ImageMagick's `convert` sees in the image at `path` (a PBM or a
// BMP), in raster order; false when convert fails or prints something else.
bool imageMagickPixels(const std::string& convert, const std::string& path,
                       std::vector<Pixel>& black);
