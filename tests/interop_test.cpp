// The programs our users edit bitmaps with, both ways round. Each of them opens
// skydump's bitmap, P4, BMP or PNG, and sees the same size and the same black pixels,
// the ones the XY file's planets stand for (netpbm's view of the P4 file is in
// export_e2e_test.cpp). And skyload accepts the bitmaps they write, made here by the
// programs themselves: PBM; BMP from ImageMagick (1 bit, an 8-bit palette, 24 bits),
// Pillow (modes 1, L, P, RGB, RGBA) and netpbm (ppmtobmp); PNG from Pillow (modes 1, L,
// LA, P, RGB, RGBA, I;16, and an erased pixel that stores black), ImageMagick (1 bit,
// 8-bit grey, palette, RGB, 16 bits, interlaced) and netpbm (pnmtopng); each with one
// planet moved, and places the planets where their pixels say (ImageMagick drawing
// into the bitmap itself and netpbm's pamflip are in import_e2e_test.cpp, a GIMP-style
// header among the header cases). Each test skips, saying what to install, when its
// program is missing.
#include "editors.h"
#include "pbm_fixtures.h"
#include "png_fixtures.h"
#include "xy_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace
{

// A universe whose map is wider than high (1200 x 800), so that a program that swaps
// width and height, or reads the rows the wrong way up, cannot pass.
struct ExportedMap {
    XyLayout layout;
    XyFixture xy;
    std::string pbm;
    Bitmap planets; // the planets drawn from the records, by the test's own rule
};

// The map exported as `name` ("map.pbm", or "map.bmp" for a BMP).
ExportedMap exportMap(const TempDir& dir, const std::string& name = "map.pbm")
{
    PlanetSpread spread;
    spread.count = 60;
    spread.width = 1100;
    spread.yMax = 1700;
    XyLayout layout;
    layout.records = randomPlanets(20240601, spread);
    ExportedMap map{layout, writeXy(dir, "universe.xy", layout), dir.path(name),
                    modelBitmap(layout.records)};
    EXPECT_EQ(map.planets.geometry.width, 1200u);
    EXPECT_EQ(map.planets.geometry.height, 800u);
    ToolRun run = runTool(Tool::Skydump, {map.xy.path, map.pbm});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(fileBytes(map.xy.path), map.xy.bytes);
    return map;
}

// The black pixels a program reported, as a bitmap of the map's size.
Bitmap bitmapOf(const ExportedMap& map, const std::vector<Pixel>& black)
{
    return bitmapWith(map.planets.geometry.width, map.planets.geometry.height, black);
}

TEST(EditorsReadSkydump, ImageMagickSeesTheSameSizeAndPixels)
{
    std::string identify = imageMagick("identify");
    std::string convert = imageMagick("convert");
    if (identify.empty() || convert.empty())
        GTEST_SKIP() << "ImageMagick's identify and convert are not installed "
                        "(apt-get install imagemagick)";
    // Format, width, height, bits per pixel and colours: a 1-bit BMP with its palette of
    // two colours.
    const std::pair<const char*, const char*> outputs[] = {{"map.pbm", "PBM 1200 800 1 2"},
                                                           {"map.bmp", "BMP3 1200 800 1 2"},
                                                           {"map.png", "PNG 1200 800 8 2"}};
    for (const auto& [name, described] : outputs) {
        TempDir dir;
        ExportedMap map = exportMap(dir, name);
        ToolRun info = runCommand({identify, "-format", "%m %w %h %z %k", map.pbm});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.out, described);

        std::vector<Pixel> seen;
        ASSERT_TRUE(imageMagickPixels(convert, map.pbm, seen)) << name;
        EXPECT_EQ(seen.size(), 60u) << name;
        EXPECT_EQ(bitmapOf(map, seen).raster, map.planets.raster) << name;
    }
}

// The tests with Pillow run Debian's Python, which python3-pil serves.
class Pillow : public testing::Test
{
  protected:
    void SetUp() override
    {
        python_ = pythonWithPillow();
        if (python_.empty())
            GTEST_SKIP() << "Pillow is not installed for /usr/bin/python3 (apt-get install "
                            "python3-pil)";
    }
    std::string python_;
};

TEST_F(Pillow, SeesTheSameSizeAndPixelsInSkydumpsBitmap)
{
    // A PBM opens in mode "1", one bit per pixel; a BMP or a PNG with its palette in mode
    // "P". In grey levels, 0 is black; the palette must hold exactly black and white.
    const char* script = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1])
print(image.format, image.mode, image.width, image.height)
if image.mode == "P":
    print(sorted(set(image.getpalette()[:6])))
pixels = image.convert("L").load()
for y in range(image.height):
    for x in range(image.width):
        if pixels[x, y] == 0:
            print(x, y)
)";
    const std::pair<const char*, const char*> outputs[] = {
        {"map.pbm", "PPM 1 1200 800\n"},
        {"map.bmp", "BMP P 1200 800\n[0, 255]\n"},
        {"map.png", "PNG P 1200 800\n[0, 255]\n"}};
    for (const auto& [name, described] : outputs) {
        TempDir dir;
        ExportedMap map = exportMap(dir, name);
        ToolRun run = runCommand({python_, "-c", script, map.pbm});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.out.substr(0, std::string(described).size()), described) << name;
        std::istringstream lines(run.out.substr(std::string(described).size()));
        std::vector<Pixel> seen;
        for (uint32_t column = 0, row = 0; lines >> column >> row;)
            seen.push_back({column, row});
        EXPECT_EQ(seen.size(), 60u) << name;
        EXPECT_EQ(bitmapOf(map, seen).raster, map.planets.raster) << name;
    }
}

// The edit every editor makes below: the middle planet of the reading order moved 37
// columns to the right along its row, to a free pixel, and the bitmap that results.
struct Move {
    Pixel from;
    Pixel to;
    Bitmap edited;
};

Move moveOnePlanet(const Bitmap& planets)
{
    std::vector<StarPixel> stars = modelStars(planets);
    StarPixel star = stars[stars.size() / 2];
    uint32_t row = planets.geometry.height - 1 - star.rowFromBottom;
    Move move{{star.column, row}, {star.column, row}, planets};
    do
        move.to.column = (move.to.column + 37) % planets.geometry.width;
    while (pixelAt(planets, move.to.column, row));
    clearPixel(move.edited, move.from.column, row);
    setPixel(move.edited, move.to.column, row);
    return move;
}

// Runs skyload on `bitmap` and checks the outcome against the placement rule applied to
// `expected`: the exact output (with `warning` before the summary), and the XY file
// holding exactly the records the rule gives, and so the planets where the pixels of
// `expected` lie. The XY file is written afresh first.
void expectImported(const ExportedMap& map, const std::string& bitmap, const Bitmap& expected,
                    const std::string& warning = "")
{
    PlacementOutcome model = modelPlacement(expected, map.layout.records);
    ASSERT_FALSE(model.refused);
    ASSERT_TRUE(writeFileBytes(map.xy.path, map.xy.bytes));
    ToolRun run = runTool(Tool::Skyload, {map.xy.path, bitmap});
    EXPECT_EQ(run.status, 0) << bitmap;
    EXPECT_EQ(run.out,
              bannerOf(Tool::Skyload) +
                  screen("60 planets detected\n" +
                         withUndoHint(warning + "60 of 60 star positions updated\n", map.xy.path)))
        << bitmap;
    EXPECT_EQ(run.err, "");
    XyLayout after = map.layout;
    after.records = model.records;
    EXPECT_EQ(fileBytes(map.xy.path), buildXyFile(after)) << bitmap;
    EXPECT_EQ(modelBitmap(recordsIn(fileBytes(map.xy.path), map.layout)).raster, expected.raster)
        << bitmap;
}

// The bits per pixel that a BMP file states: after the 14-byte file header, in a 12-byte
// header at offset 10, in the others at 14.
uint32_t bmpDepth(const std::string& path)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    if (bytes.size() < 30)
        return 0;
    size_t at = bytes[14] == 12 ? 24 : 28;
    return uint32_t(bytes[at] | bytes[at + 1] << 8);
}

std::string midtoneWarning(uint32_t count)
{
    return "Warning: " + std::to_string(count) +
           " pixels of the bitmap are neither black nor white; those darker than mid-grey "
           "were taken as stars\n";
}

std::string point(const Pixel& pixel)
{
    return "point " + std::to_string(pixel.column) + "," + std::to_string(pixel.row);
}

TEST(SkyloadReadsEditors, ABitmapImageMagickMakesFromAPng)
{
    std::string convert = imageMagick("convert");
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed (apt-get install imagemagick)";
    TempDir dir;
    ExportedMap map = exportMap(dir);
    Move move = moveOnePlanet(map.planets);
    // The user works on a PNG: made from the bitmap, edited, and saved back as PBM.
    std::string png = dir.path("map.png");
    std::string edited = dir.path("edited.png");
    std::string back = dir.path("back.pbm");
    ToolRun toPng = runCommand({convert, map.pbm, png});
    ASSERT_EQ(toPng.status, 0) << toPng.err;
    ToolRun draw = runCommand({convert, png, "-fill", "white", "-draw", point(move.from), "-fill",
                               "black", "-draw", point(move.to), edited});
    ASSERT_EQ(draw.status, 0) << draw.err;
    ToolRun toPbm = runCommand({convert, edited, back});
    ASSERT_EQ(toPbm.status, 0) << toPbm.err;
    expectImported(map, back, move.edited);
}

// ImageMagick's BMP3 of skydump's BMP with one planet moved: 1 bit, an 8-bit palette (20
// light greys drawn as well give it more colours than 4 bits hold; they are not stars,
// and the warning counts them) and 24 bits. An 8-bit palette ImageMagick compresses
// with RLE unless told not to: that is refused, and the README's command mends it.
TEST(SkyloadReadsEditors, ImageMagickBmp3)
{
    std::string convert = imageMagick("convert");
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed (apt-get install imagemagick)";
    TempDir dir;
    ExportedMap map = exportMap(dir, "map.bmp");
    Move move = moveOnePlanet(map.planets);
    std::vector<std::string> greys;
    for (uint32_t column = 0, drawn = 0; drawn < 20; ++column) {
        if (pixelAt(move.edited, column, 0))
            continue;
        std::string level = std::to_string(200 + drawn++);
        greys.insert(greys.end(), {"-fill", "rgb(" + level + "," + level + "," + level + ")",
                                   "-draw", point({column, 0})});
    }
    struct Case {
        const char* name;
        std::vector<std::string> options;
        uint32_t depth;
        std::string warning;
    };
    std::vector<std::string> palette = greys;
    palette.insert(palette.end(), {"-type", "Palette", "-compress", "None"});
    const Case cases[] = {
        {"1 bit", {"-type", "Bilevel"}, 1, ""},
        {"8-bit palette", palette, 8, midtoneWarning(20)},
        {"24 bits", {"-type", "TrueColor"}, 24, ""},
    };
    for (const Case& c : cases) {
        std::string saved = dir.path(std::string(c.name) + ".bmp");
        std::vector<std::string> argv = {convert, map.pbm,          "-fill", "white",
                                         "-draw", point(move.from), "-fill", "black",
                                         "-draw", point(move.to)};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back("BMP3:" + saved);
        ToolRun draw = runCommand(argv);
        ASSERT_EQ(draw.status, 0) << c.name << ": " << draw.err;
        ASSERT_EQ(bmpDepth(saved), c.depth) << c.name;
        expectImported(map, saved, move.edited, c.warning);
    }

    std::vector<std::string> argv = {convert, map.pbm};
    argv.insert(argv.end(), greys.begin(), greys.end());
    // In a folder of its own, under the name the README's command uses.
    ASSERT_EQ(mkdir(dir.path("rle").c_str(), 0755), 0);
    std::string rle = dir.path("rle/map.bmp");
    argv.insert(argv.end(), {"-type", "Palette", "BMP3:" + rle});
    ASSERT_EQ(runCommand(argv).status, 0);
    ASSERT_TRUE(writeFileBytes(map.xy.path, map.xy.bytes));
    ToolRun refused = runTool(Tool::Skyload, {map.xy.path, rle});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
              bannerOf(Tool::Skyload) +
                  screen("60 planets detected\nError: bmp compression is RLE8 (type 1) at 8 bits "
                         "per pixel (expected none, or bit fields at 16 or 32 bits per pixel)\n"));
    EXPECT_EQ(fileBytes(map.xy.path), map.xy.bytes);
    ToolRun mended = runShell("cd " + shellQuoted(dir.path("rle")) + " && " + shellQuoted(convert) +
                              " map.bmp -compress none BMP3:map.bmp");
    ASSERT_EQ(mended.status, 0) << mended.err;
    expectImported(map, rle, map.planets, midtoneWarning(20));
}

// netpbm's ppmtobmp of the edited map, drawn by the test code as P4: a 1-bit BMP with a
// 40-byte header, and with -os2 the 12-byte header.
TEST(SkyloadReadsEditors, NetpbmPpmtobmp)
{
    if (!haveProgram("ppmtobmp"))
        GTEST_SKIP() << "netpbm's ppmtobmp is not installed (apt-get install netpbm)";
    TempDir dir;
    ExportedMap map = exportMap(dir, "map.bmp");
    Move move = moveOnePlanet(map.planets);
    std::string edited = writeBytes(dir, "edited.pbm", p4File(move.edited));
    for (const char* kind : {"-windows", "-os2"}) {
        std::string saved = dir.path(std::string("saved") + kind + ".bmp");
        ToolRun run = runShell("ppmtobmp " + std::string(kind) + " " + shellQuoted(edited) + " > " +
                               shellQuoted(saved));
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(bmpDepth(saved), 1u) << kind;
        expectImported(map, saved, move.edited);
    }
}

TEST(SkyloadReadsEditors, NetpbmPngRoundTrip)
{
    for (const char* program : {"pnmtopng", "pngtopnm"})
        if (!haveProgram(program))
            GTEST_SKIP() << "netpbm's " << program << " is not installed (apt-get install netpbm)";
    TempDir dir;
    ExportedMap map = exportMap(dir);
    std::string png = dir.path("map.png");
    std::string back = dir.path("back.pbm");
    ToolRun toPng = runShell("pnmtopng " + shellQuoted(map.pbm) + " > " + shellQuoted(png));
    ASSERT_EQ(toPng.status, 0) << toPng.err;
    ToolRun fromPng = runShell("pngtopnm " + shellQuoted(png) + " > " + shellQuoted(back));
    ASSERT_EQ(fromPng.status, 0) << fromPng.err;
    EXPECT_EQ(fileBytes(back), fileBytes(map.pbm)) << "not the identical P4 file";
    // Planets listed in reading order come back where they were.
    expectImported(map, back, map.planets);
}

// Pillow opens skydump's BMP, moves a planet in grey levels and saves the map as BMP in
// each of its modes: 1 bit, 8-bit grey, 8-bit palette, 24 and 32 bits.
TEST_F(Pillow, SavesBmpInEveryModeThatSkyloadReads)
{
    TempDir dir;
    ExportedMap map = exportMap(dir, "map.bmp");
    Move move = moveOnePlanet(map.planets);
    const char* script = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("L")
image.putpixel((int(sys.argv[4]), int(sys.argv[5])), 255)
image.putpixel((int(sys.argv[6]), int(sys.argv[7])), 0)
image.convert(sys.argv[3]).save(sys.argv[2], "BMP")
)";
    const std::pair<const char*, uint32_t> modes[] = {
        {"1", 1}, {"L", 8}, {"P", 8}, {"RGB", 24}, {"RGBA", 32}};
    for (const auto& [mode, depth] : modes) {
        std::string saved = dir.path(std::string("saved-") + mode + ".bmp");
        ToolRun run = runCommand({python_, "-c", script, map.pbm, saved, mode,
                                  std::to_string(move.from.column), std::to_string(move.from.row),
                                  std::to_string(move.to.column), std::to_string(move.to.row)});
        ASSERT_EQ(run.status, 0) << mode << ": " << run.err;
        ASSERT_EQ(bmpDepth(saved), depth) << mode;
        expectImported(map, saved, move.edited);
    }
}

TEST_F(Pillow, SetsAPixelAndSavesABitmapThatSkyloadReads)
{
    TempDir dir;
    ExportedMap map = exportMap(dir);
    Move move = moveOnePlanet(map.planets);
    const char* script = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1])
image.putpixel((int(sys.argv[3]), int(sys.argv[4])), 1)
image.putpixel((int(sys.argv[5]), int(sys.argv[6])), 0)
image.save(sys.argv[2])
)";
    std::string saved = dir.path("saved.pbm");
    ToolRun run = runCommand({python_, "-c", script, map.pbm, saved,
                              std::to_string(move.from.column), std::to_string(move.from.row),
                              std::to_string(move.to.column), std::to_string(move.to.row)});
    ASSERT_EQ(run.status, 0) << run.err;
    expectImported(map, saved, move.edited);
}

// Pillow opens skydump's PNG, moves a planet in grey levels and saves the map as PNG in
// each of its modes: 1 bit, 8-bit grey, grey and alpha, an 8-bit palette, RGB, RGBA and
// 16-bit grey ("I;16": the grey levels spread over 16 bits). And, in RGBA and LA, the
// planet's old pixel erased as an editor's eraser leaves it, transparent and storing
// black: empty space, not a star.
TEST_F(Pillow, SavesPngInEveryModeThatSkyloadReads)
{
    TempDir dir;
    ExportedMap map = exportMap(dir, "map.png");
    Move move = moveOnePlanet(map.planets);
    for (const PillowPng& c : PILLOW_PNGS) {
        std::string saved =
            dir.path(std::string("saved-") + c.mode + (c.erase ? "-erased" : "") + ".png");
        ToolRun run = pillowSavePng(python_, map.pbm, saved, c, move.from, move.to);
        ASSERT_EQ(run.status, 0) << c.mode << ": " << run.err;
        ASSERT_EQ(pngForm(fileBytes(saved)), c.form) << c.mode;
        expectImported(map, saved, move.edited);
    }
}

// ImageMagick's PNG of skydump's PNG with one planet moved, in the forms it writes: 1-bit
// grey, 8-bit grey, an 8-bit palette, RGB at 8 and 16 bits, and 1 bit interlaced.
TEST(SkyloadReadsEditors, ImageMagickPng)
{
    std::string convert = imageMagick("convert");
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed (apt-get install imagemagick)";
    TempDir dir;
    ExportedMap map = exportMap(dir, "map.png");
    Move move = moveOnePlanet(map.planets);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* prefix;
        const char* form; // colour type, bit depth, interlace
    };
    const Case cases[] = {
        {"1 bit", {"-type", "Bilevel"}, "", "0 1 0"},
        {"8-bit grey",
         {"-type", "Grayscale", "-define", "png:color-type=0", "-define", "png:bit-depth=8"},
         "",
         "0 8 0"},
        {"palette", {}, "PNG8:", "3 8 0"},
        {"RGB", {"-type", "TrueColor"}, "PNG24:", "2 8 0"},
        {"16 bits", {"-type", "TrueColor", "-depth", "16"}, "PNG48:", "2 16 0"},
        {"interlaced", {"-type", "Bilevel", "-interlace", "PNG"}, "", "0 1 1"},
    };
    for (const Case& c : cases) {
        std::string saved = dir.path(std::string(c.name) + ".png");
        std::vector<std::string> argv = {convert, map.pbm,          "-fill", "white",
                                         "-draw", point(move.from), "-fill", "black",
                                         "-draw", point(move.to)};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(c.prefix + saved);
        ToolRun draw = runCommand(argv);
        ASSERT_EQ(draw.status, 0) << c.name << ": " << draw.err;
        ASSERT_EQ(pngForm(fileBytes(saved)), c.form) << c.name;
        expectImported(map, saved, move.edited);
    }
}

// netpbm's pnmtopng of the edited map, drawn by the test code as P4: a 1-bit grey PNG.
TEST(SkyloadReadsEditors, NetpbmPnmtopng)
{
    if (!haveProgram("pnmtopng"))
        GTEST_SKIP() << "netpbm's pnmtopng is not installed (apt-get install netpbm)";
    TempDir dir;
    ExportedMap map = exportMap(dir, "map.png");
    Move move = moveOnePlanet(map.planets);
    std::string edited = writeBytes(dir, "edited.pbm", p4File(move.edited));
    std::string saved = dir.path("saved.png");
    ToolRun run = runShell("pnmtopng " + shellQuoted(edited) + " > " + shellQuoted(saved));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(pngForm(fileBytes(saved)), "0 1 0");
    expectImported(map, saved, move.edited);
}

// The whole cycle through PNG with an editor: skydump writes map.png, Pillow moves a
// planet and saves it in RGBA, skyload reads it, and skydump writes the map of the new
// positions: exactly the edited picture, as a 1-bit PNG again.
TEST_F(Pillow, PngRoundTrip)
{
    TempDir dir;
    ExportedMap map = exportMap(dir, "map.png");
    Move move = moveOnePlanet(map.planets);
    const char* script = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
image.putpixel((int(sys.argv[3]), int(sys.argv[4])), (255, 255, 255, 255))
image.putpixel((int(sys.argv[5]), int(sys.argv[6])), (0, 0, 0, 255))
image.save(sys.argv[2])
)";
    std::string edited = dir.path("edited.png");
    ToolRun run = runCommand({python_, "-c", script, map.pbm, edited,
                              std::to_string(move.from.column), std::to_string(move.from.row),
                              std::to_string(move.to.column), std::to_string(move.to.row)});
    ASSERT_EQ(run.status, 0) << run.err;
    expectImported(map, edited, move.edited);
    std::string again = dir.path("again.png");
    ASSERT_EQ(runTool(Tool::Skydump, {map.xy.path, again}).status, 0);
    EXPECT_EQ(skydumpPngMismatch(fileBytes(again), move.edited), "");
}

} // namespace
