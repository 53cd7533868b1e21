#include "export_body.h"

#include "formats/bmp.h"
#include "formats/format_name.h"
#include "formats/pbm.h"
#include "formats/png_format.h"
#include "sparse_write.h"
#include "xy_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void drawPlanets(ByteView view, const PlanetList& planets, const MapGeometry& geometry,
                 RasterLayout layout, uint8_t* raster)
{
    forEachPlanet(view, planets, [&](uint64_t column, PlanetRecord record) {
        if (!onMap(geometry, column, record.y))
            return;
        uint64_t row = layout.bottomUp ? record.y - Y_ORIGIN : rowFromTop(geometry, record.y);
        raster[row * layout.rowBytes + column / 8] |= pixelMask(uint32_t(column));
    });
}

void drawPlanets(ByteView view, const PlanetList& planets, const MapGeometry& geometry,
                 uint8_t* raster)
{
    drawPlanets(view, planets, geometry, RasterLayout{geometry.stride, false}, raster);
}

namespace
{

// What goes into the file: the header and the layout of the raster after it, or, for a
// PNG, the raster of a P4 file compressed into the whole file.
struct OutputForm {
    std::string header;
    RasterLayout layout;
    uint64_t rasterSize; // layout.rowBytes * height
    bool png;
};

// The form that the name asks for: a BMP for ".bmp", a PNG for ".png", else P4.
OutputForm chooseForm(const MapGeometry& geometry, const char* bitmapPath)
{
    if (isPngName(bitmapPath))
        return OutputForm{"", {geometry.stride, false}, geometry.rasterSize, true};
    if (!isBmpName(bitmapPath))
        return OutputForm{
            pbmHeader(geometry), {geometry.stride, false}, geometry.rasterSize, false};
    RasterLayout layout{bmpRowBytes(geometry.width, 1), true};
    return OutputForm{bmpHeader(geometry), layout, layout.rowBytes * geometry.height, false};
}

// Replaces the drawn raster with the PNG file of it, from malloc as the raster was, and
// `size` with the file's size. False, with the message, when memory runs out; the raster
// is freed either way. Done before the file is created, so that such a failure leaves
// no file behind.
bool compressToPng(const MapGeometry& geometry, uint8_t*& raster, uint64_t& size)
{
    PngBytes png{};
    uint64_t wanted = 0;
    bool encoded = encodePng(geometry, raster, png, wanted);
    std::free(raster);
    raster = png.data;
    size = png.size;
    // The bitmap's size, as for the raster above: which of the encoder's buffers ran out
    // of memory tells the user nothing.
    if (!encoded)
        std::printf("Error: not enough memory for a bitmap of %llu bytes.\n",
                    static_cast<unsigned long long>(geometry.rasterSize));
    return encoded;
}

// Writes header and raster and completes the file (flushed, and renamed over the old
// bitmap where it replaces one); false if any of it failed. The raster goes out straight
// from its buffer; the zero blocks of a mostly empty one become holes of a sparse file,
// and reading them maps no memory for the pages calloc left untouched.
bool writeBitmap(OutputFile& out, const std::string& header, const uint8_t* raster,
                 uint64_t rasterSize)
{
    return platformWriteAll(out, reinterpret_cast<const uint8_t*>(header.data()), header.size()) &&
           writeSparse(out, raster, rasterSize) && platformCloseOutput(out);
}

// A half-written bitmap must not be taken for a whole one: the file written goes, where
// removing it makes it go; otherwise the run says what was left. A temporary file goes,
// and the old bitmap stays as it was.
void removeIncompleteBitmap(OutputFile& out, const char* bitmapPath)
{
    switch (platformRemoveOutput(out, bitmapPath)) {
    case RemoveResult::Removed:
    case RemoveResult::NotAFile:
        return;
    case RemoveResult::OtherNames:
        std::printf("Error: %s has other names (hard links), so the incomplete bitmap was "
                    "left in place; delete it before using it.\n",
                    bitmapPath);
        return;
    case RemoveResult::TemporaryLeft:
        std::printf("Error: the temporary file %s could not be removed; delete it.\n",
                    out.temporary.c_str());
        return;
    case RemoveResult::NotRemoved:
        break;
    }
    std::printf("Error: the incomplete bitmap %s could not be removed; delete it before using "
                "it.\n",
                bitmapPath);
}

} // namespace

bool holdsGameFile(const char* path)
{
    uint8_t start[XY_SIGNATURE_LENGTH] = {};
    uint32_t got = platformReadStart(path, start, XY_SIGNATURE_LENGTH);
    return beginsAsXyFile(ByteView{start, got});
}

ToolStatus exportBody(OpenedXyFile& xy, const PlanetList& planets, const MapGeometry& geometry,
                      const ToolArguments& arguments)
{
    const char* bitmapPath = arguments.bitmapPath;
    // A name of another image format would get a P4 that no viewer opens as that format:
    // refused before anything is looked at or created.
    if (const char* format = unwrittenFormatOf(bitmapPath)) {
        std::printf("Error: %s names a %s file, which skydump does not write; give the bitmap "
                    "a name ending in .pbm (raw PBM), .bmp or .png.\n",
                    bitmapPath, format);
        return ToolStatus::Failure;
    }
    // Creating the output truncates it: were it the XY file, the universe would be
    // destroyed. Names can differ for one file (links), so the test is on the file's
    // identity.
    if (platformIdentify(xy.file, bitmapPath) == Identity::Same) {
        std::printf("Error: %s is the XY file itself; give the bitmap another name.\n", bitmapPath);
        return ToolStatus::Failure;
    }
    // The messages go to standard output: written there too (`skydump u.xy /dev/stdout >
    // map.pbm`), the bitmap would be mixed with them.
    if (platformIdentifyStandardOutput(bitmapPath) == Identity::Same) {
        std::printf("Error: %s is the standard output, where the messages go; give the bitmap "
                    "another name.\n",
                    bitmapPath);
        return ToolStatus::Failure;
    }
    // A file of the game, found by its content where the identity test cannot see it: the
    // XY file itself through another mount (FUSE, an overlay's layers), or a copy of it.
    if (holdsGameFile(bitmapPath)) {
        std::printf("Error: %s is a file of the game, perhaps the XY file itself through "
                    "another path; give the bitmap another name.\n",
                    bitmapPath);
        return ToolStatus::Failure;
    }
    OutputForm form = chooseForm(geometry, bitmapPath);
    // calloc leaves the untouched pages of a large, mostly empty map unallocated.
    uint8_t* raster = form.rasterSize <= SIZE_MAX
                          ? static_cast<uint8_t*>(std::calloc(size_t(form.rasterSize), 1))
                          : nullptr;
    if (raster == nullptr) {
        std::printf("Error: not enough memory for a bitmap of %llu bytes.\n",
                    static_cast<unsigned long long>(form.rasterSize));
        return ToolStatus::Failure;
    }
    drawPlanets(viewOf(xy), planets, geometry, form.layout, raster);
    if (form.png && !compressToPng(geometry, raster, form.rasterSize))
        return ToolStatus::Failure;

    OutputFile out{};
    if (!platformCreateOutput(bitmapPath, out)) {
        std::printf("error opening %s for write.\n", bitmapPath);
        std::free(raster);
        return ToolStatus::Failure;
    }
    bool ok = writeBitmap(out, form.header, raster, form.rasterSize);
    std::free(raster);
    if (!ok) {
        std::printf("error writing %s.\n", bitmapPath);
        removeIncompleteBitmap(out, bitmapPath);
        return ToolStatus::Failure;
    }
    return ToolStatus::Ok;
}
