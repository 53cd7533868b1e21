// The Windows programs, run under the emulator, against the Linux build of the same
// source on the same inputs: the files they write must be identical byte for byte, and
// their standard output the same text with Windows line ends. Outside the emulator
// there is nothing to compare with, and these tests skip.
#include "bmp_fixtures.h"
#include "editors.h"
#include "pbm_fixtures.h"
#include "png_fixtures.h"
#include "xy_fixtures.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <unistd.h>

namespace
{

class WindowsBuild : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!underEmulator())
            GTEST_SKIP() << "compares the Windows programs with this build; they run under "
                            "an emulator only (make check-windows)";
    }
};

// Each "\n" as "\r\n": written out here rather than taken from screen(), so that these
// tests also catch a fault in the expectations of every other test.
std::string withCrLf(std::string text)
{
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, 1, '\r');
    return text;
}

// What a run printed after its banner, which differs between the builds by its stamp.
std::string afterBanner(const ToolRun& run, const std::string& banner)
{
    EXPECT_EQ(run.out.substr(0, banner.size()), banner);
    return run.out.size() < banner.size() ? "" : run.out.substr(banner.size());
}

// `out` with the program named in its line on how to undo an import as PROGRAM: each
// build names itself as it was started, which is all the line may differ by.
std::string withProgramUnnamed(const std::string& out)
{
    static const std::regex program("To undo this import: .* --undo ");
    return std::regex_replace(out, program, "To undo this import: PROGRAM --undo ");
}

// Checks that the two builds' runs of `tool` ended alike: the same status, and the same
// text after the banner, with the platform's line ends.
void expectAlike(Tool tool, const ToolRun& windows, const ToolRun& linux, const std::string& what)
{
    EXPECT_EQ(windows.status, linux.status) << what;
    std::string name = tool == Tool::Skydump ? "skydump" : "skyload";
    EXPECT_EQ(windows.out.rfind(name + " - v1.01\r\nCompiled ", 0), 0u) << what;
    EXPECT_EQ(withProgramUnnamed(afterBanner(windows, bannerOf(tool))),
              withProgramUnnamed(withCrLf(afterBanner(linux, nativeBannerOf(tool)))))
        << what;
    EXPECT_EQ(windows.err, "") << what;
    EXPECT_EQ(linux.err, "") << what;
}

// Runs both builds of `tool` on the same arguments, one after the other, and checks
// that they end alike. `written` is read after each run: the file that run wrote (empty
// when it wrote none).
void expectSameRun(Tool tool, const std::vector<std::string>& args, const std::string& written,
                   const std::string& what, std::vector<uint8_t>& windowsBytes,
                   std::vector<uint8_t>& linuxBytes)
{
    unlink(written.c_str());
    ToolRun windows = runTool(tool, args);
    windowsBytes = fileBytes(written);
    unlink(written.c_str());
    ToolRun linux = runNativeTool(tool, args);
    linuxBytes = fileBytes(written);
    expectAlike(tool, windows, linux, what);
}

// Runs both builds of skyload, each on a fresh copy of the same XY file and the bitmap
// `file` named `name`, and checks that they end alike and leave the same XY file. Returns
// that file; the Windows run goes to `windowsRun` when given.
std::vector<uint8_t> expectSameImport(const TempDir& dir, const std::vector<uint32_t>& records,
                                      const std::vector<uint8_t>& file, const std::string& what,
                                      const std::string& name = "map.pbm",
                                      ToolRun* windowsRun = nullptr)
{
    XyLayout layout;
    layout.records = records;
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    std::string bitmap = writeBytes(dir, name, file);
    ToolRun windows = runTool(Tool::Skyload, {xy.path, bitmap});
    std::vector<uint8_t> windowsXy = fileBytes(xy.path);
    writeXy(dir, "universe.xy", layout);
    ToolRun linux = runNativeTool(Tool::Skyload, {xy.path, bitmap});
    std::vector<uint8_t> linuxXy = fileBytes(xy.path);
    expectAlike(Tool::Skyload, windows, linux, what);
    EXPECT_TRUE(windowsXy == linuxXy) << what << ": the XY files differ";
    EXPECT_EQ(fileBytes(bitmap), file) << what << ": the bitmap was changed";
    if (windows.status != 0) {
        EXPECT_EQ(windowsXy, xy.bytes) << what << ": a refused run changed the XY file";
    }
    unlink(bitmap.c_str());
    if (windowsRun != nullptr)
        *windowsRun = windows;
    return windowsXy;
}

// Checks that `xy`, the XY file after an import of the unchanged export of `records`,
// holds every planet at its old place: the runs did read the stars and place them.
void expectPositionsBack(const std::vector<uint8_t>& xy, const std::vector<uint32_t>& records,
                         const std::string& what)
{
    XyLayout layout;
    layout.records = records;
    std::vector<uint32_t> placed = recordsIn(xy, layout);
    ASSERT_EQ(placed.size(), records.size()) << what;
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(fieldsOf(placed[i]).xDistance, fieldsOf(records[i]).xDistance) << what;
        EXPECT_EQ(fieldsOf(placed[i]).y, fieldsOf(records[i]).y) << what;
    }
}

TEST_F(WindowsBuild, ExportIsIdenticalToTheLinuxExport)
{
    PlanetSpread wide;
    wide.count = 400;
    wide.width = 2500;
    wide.yMin = 990;
    wide.yMax = 2700;
    struct Case {
        const char* name;
        std::vector<uint32_t> records;
    };
    const Case cases[] = {
        {"no planets", {}},
        {"two planets on one pixel, one below Y 1000",
         {planetWord(20, 1100, 1), planetWord(0, 1100, 2), planetWord(7, 999, 3)}},
        {"the corners", {planetWord(0, 1000, 1), planetWord(399, 1399, 2)}},
        {"400 planets over 2500 columns", randomPlanets(11, wide)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        XyLayout layout;
        layout.records = c.records;
        XyFixture xy = writeXy(dir, "universe.xy", layout);
        for (const char* name : {"map.pbm", "map.bmp", "MAP.BMP", "map.png", "Map.Png"}) {
            std::string what = std::string(c.name) + ", " + name;
            std::string bitmap = dir.path(name);
            std::vector<uint8_t> windowsBytes;
            std::vector<uint8_t> linuxBytes;
            expectSameRun(Tool::Skydump, {xy.path, bitmap}, bitmap, what, windowsBytes, linuxBytes);
            ASSERT_FALSE(linuxBytes.empty()) << what;
            EXPECT_TRUE(windowsBytes == linuxBytes) << what << ": the bitmaps differ";
            EXPECT_EQ(fileBytes(xy.path), xy.bytes) << what;
            // Windows finds a file by its name in any case: no bitmap may stay for the next.
            unlink(bitmap.c_str());
        }
    }
}

TEST_F(WindowsBuild, FailuresEndAlike)
{
    TempDir dir;
    XyLayout layout;
    layout.records = {planetWord(3, 1003, 1)};
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    XyLayout foreign = layout;
    foreign.magic = "J3J2";
    XyFixture notGame = writeXy(dir, "foreign.xy", foreign);
    std::string empty = writeBytes(dir, "empty.xy", {});
    std::string pbm = dir.path("map.pbm");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"no arguments after the name", {}},
        {"missing XY file", {dir.path("missing.xy"), pbm}},
        {"empty XY file", {empty, pbm}},
        {"wrong magic", {notGame.path, pbm}},
        {"bitmap in a missing directory", {xy.path, dir.path("nowhere/map.pbm")}},
        {"PNG in a missing directory", {xy.path, dir.path("nowhere/map.png")}},
        {"bitmap over the XY file", {xy.path, xy.path}},
    };
    for (const Case& c : cases) {
        for (Tool tool : {Tool::Skydump, Tool::Skyload}) {
            std::vector<uint8_t> windowsBytes;
            std::vector<uint8_t> linuxBytes;
            std::string what =
                std::string(c.name) + (tool == Tool::Skydump ? " skydump" : " skyload");
            // The usage line names the program as invoked, which differs by build.
            if (c.args.empty()) {
                ToolRun windows = runTool(tool, {});
                EXPECT_EQ(windows.status, 1) << what;
                EXPECT_EQ(afterBanner(windows, bannerOf(tool)),
                          withCrLf(invokedName(tool) + " <filename.xy> <filename.pbm>\n"))
                    << what;
                continue;
            }
            expectSameRun(tool, c.args, pbm, what, windowsBytes, linuxBytes);
            EXPECT_TRUE(windowsBytes.empty()) << what << ": wrote a bitmap";
            EXPECT_EQ(fileBytes(xy.path), xy.bytes) << what;
            EXPECT_EQ(fileBytes(notGame.path), notGame.bytes) << what;
        }
    }
}

TEST_F(WindowsBuild, ImportIsIdenticalToTheLinuxImport)
{
    TempDir dir;
    for (const PlacementCase& c : placementCases()) {
        expectSameImport(dir, c.records, p4File(withStars(c.records, c.stars)), c.name);
    }
    std::vector<uint32_t> ending = planetsEndingWith(2, 1024);
    expectSameImport(dir, ending, p4File(modelBitmap(ending)), "a star stored as the end");
    std::mt19937_64 random(5150);
    for (const std::vector<uint32_t>& records : randomPlanetLists(300, 1)) {
        std::string what = std::to_string(records.size()) + " planets";
        Bitmap bitmap = modelBitmap(records);
        std::vector<uint8_t> unchanged = expectSameImport(dir, records, p4File(bitmap), what);
        expectPositionsBack(unchanged, records, what);
        editRandomly(bitmap, random);
        expectSameImport(dir, records, p4File(bitmap), what + ", edited");
    }
}

TEST_F(WindowsBuild, BitmapRejectionsAreIdentical)
{
    TempDir dir;
    for (const HeaderCase& c : headerCases())
        expectSameImport(dir, headerCasePlanets(), headerCaseFile(c), c.name);
}

// Every BMP case, accepted or refused, ends alike on both systems.
TEST_F(WindowsBuild, BmpImportIsIdenticalToTheLinuxImport)
{
    TempDir dir;
    for (const BmpCase& c : bmpCases())
        expectSameImport(dir, headerCasePlanets(), c.file, c.name);
}

// skydump's PNG of maps of every shape (scattered, crowded, far apart, many stars to a
// column, one planet, 3200 rows high): both builds write the same file, the one the
// planets draw, and read it back to the same XY file with every planet where it was.
// Edited, and written by libpng plain and interlaced, it is read alike too.
TEST_F(WindowsBuild, PngRoundTripIsIdenticalToTheLinuxOne)
{
    TempDir dir;
    std::mt19937_64 random(1851);
    PngForm interlaced;
    interlaced.interlaced = true;
    for (const std::vector<uint32_t>& records : randomPlanetLists(700, 1)) {
        std::string what = std::to_string(records.size()) + " planets";
        XyLayout layout;
        layout.records = records;
        XyFixture xy = writeXy(dir, "universe.xy", layout);
        std::string png = dir.path("map.png");
        std::vector<uint8_t> windowsBytes;
        std::vector<uint8_t> linuxBytes;
        expectSameRun(Tool::Skydump, {xy.path, png}, png, what, windowsBytes, linuxBytes);
        EXPECT_TRUE(windowsBytes == linuxBytes) << what << ": the PNG files differ";
        Bitmap bitmap = modelBitmap(records);
        EXPECT_EQ(skydumpPngMismatch(windowsBytes, bitmap), "") << what;
        unlink(png.c_str());
        std::vector<uint8_t> unchanged =
            expectSameImport(dir, records, windowsBytes, what + ", unchanged", "map.png");
        expectPositionsBack(unchanged, records, what);
        editRandomly(bitmap, random);
        expectSameImport(dir, records, pngFile(bitmap), what + ", edited", "map.png");
        expectSameImport(dir, records, pngFile(bitmap, interlaced), what + ", edited, interlaced",
                         "map.png");
    }
}

// The widest kind of map: a thousand planets 900 to 1023 columns apart, from the bottom Y
// to the top, about 960,000 x 3,200 pixels, a raster of 385 MB that is a few hundred
// kilobytes as PNG. The two exports are one file, and its imports one XY file.
TEST_F(WindowsBuild, WideMapAsPngIsIdenticalBothWays)
{
    PlanetSpread wide;
    wide.count = 1000;
    wide.dxMin = 900;
    wide.dxMax = 1023;
    wide.yMin = 1000;
    wide.yMax = 4095;
    std::vector<uint32_t> records = randomPlanets(1, wide);
    uint64_t width = 0;
    uint32_t top = 0;
    for (uint32_t word : records) {
        width += fieldsOf(word).xDistance;
        top = std::max(top, fieldsOf(word).y - 1000);
    }
    width = width / 400 * 400 + 400;
    uint32_t height = top / 400 * 400 + 400;
    TempDir dir;
    XyLayout layout;
    layout.records = records;
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    std::string png = dir.path("map.png");
    std::vector<uint8_t> windowsBytes;
    std::vector<uint8_t> linuxBytes;
    expectSameRun(Tool::Skydump, {xy.path, png}, png, "the wide map", windowsBytes, linuxBytes);
    EXPECT_TRUE(windowsBytes == linuxBytes) << "the PNG files differ";
    EXPECT_EQ(fileBytes(xy.path), xy.bytes);
    std::vector<PngChunk> chunks;
    ASSERT_TRUE(pngChunks(windowsBytes, chunks));
    ASSERT_EQ(chunks[0].type, "IHDR");
    const std::vector<uint8_t>& header = chunks[0].data;
    auto be32 = [&header](size_t at) {
        return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 |
               uint32_t(header[at + 2]) << 8 | header[at + 3];
    };
    EXPECT_EQ(be32(0), width);
    EXPECT_EQ(be32(4), height);
    EXPECT_LT(windowsBytes.size(), 1u << 20);
    unlink(png.c_str());
    expectPositionsBack(expectSameImport(dir, records, windowsBytes, "the wide map", "map.png"),
                        records, "the wide map");
}

// Every PNG case, accepted or refused: each form and depth, interlaced or not, palettes,
// transparency and erased pixels, midtones, chunks skipped, and every refusal with its
// message.
TEST_F(WindowsBuild, PngImportIsIdenticalToTheLinuxImport)
{
    TempDir dir;
    for (const PngCase& c : pngCases())
        expectSameImport(dir, headerCasePlanets(), c.file, c.name, "map.png");
}

// Damage that passes every CRC and reaches the decoder, where libpng and zlib stop the
// reading by libpng's longjmp: bytes of the image data changed at random and the CRCs
// made to match, in skydump's form and in 8-bit RGBA interlaced. Each build makes the
// same of every file; a refused one leaves the XY file as it was.
TEST_F(WindowsBuild, DamagedPngDataEndsAlike)
{
    TempDir dir;
    const Bitmap bitmap = headerCaseBitmap();
    PngForm rgba;
    rgba.colourType = 6;
    rgba.bitDepth = 8;
    rgba.palette.clear();
    rgba.interlaced = true;
    std::mt19937_64 random(4711);
    bool decoderRefused = false;
    for (const PngForm& form : {PngForm{}, rgba}) {
        const std::vector<uint8_t> sound = pngFile(bitmap, form);
        std::vector<PngChunk> chunks;
        ASSERT_TRUE(pngChunks(sound, chunks));
        std::vector<uint64_t> data; // the offsets of the image data's bytes
        for (const PngChunk& chunk : chunks)
            if (chunk.type == "IDAT")
                for (uint64_t i = 0; i < chunk.data.size(); ++i)
                    data.push_back(chunk.offset + 8 + i);
        ASSERT_FALSE(data.empty());
        for (int i = 0; i < 16; ++i) {
            std::vector<uint8_t> file = sound;
            std::string what = "form " + std::to_string(form.colourType) + ", bytes";
            for (int changes = 1 + i % 3; changes > 0; --changes) {
                uint64_t at =
                    data[std::uniform_int_distribution<size_t>(0, data.size() - 1)(random)];
                file[at] ^= uint8_t(std::uniform_int_distribution<int>(1, 255)(random));
                what += ' ';
                what += std::to_string(at); // not `" " + ...`: GCC 12 at -O3 warns of it
            }
            fixPngCrcs(file);
            ToolRun windows;
            expectSameImport(dir, headerCasePlanets(), file, what + " changed", "map.png",
                             &windows);
            decoderRefused = decoderRefused ||
                             windows.out.find("Error: png file is damaged: ") != std::string::npos;
        }
    }
    EXPECT_TRUE(decoderRefused) << "no change reached the decoder";
}

// A map with some planets moved, as the PNG an editor would open: an 800-row map wider
// than high, its PNG written by libpng. Returns its planets; `source` is the PNG's path
// and `star` one of its black pixels.
std::vector<uint32_t> editedMapPng(const TempDir& dir, std::string& source, Pixel& star)
{
    PlanetSpread spread;
    spread.count = 60;
    spread.width = 1100;
    spread.yMax = 1700;
    std::vector<uint32_t> records = randomPlanets(20240601, spread);
    Bitmap bitmap = modelBitmap(records);
    std::mt19937_64 random(77);
    editRandomly(bitmap, random);
    star = blackPixels(bitmap).at(0);
    source = writeBytes(dir, "source.png", pngFile(bitmap));
    return records;
}

// Pillow's PNG of an edited map in each of its modes, and in RGBA and LA with a star
// erased as an editor's eraser leaves it (transparent, storing black): both builds read
// each alike.
TEST_F(WindowsBuild, PillowPngImportIsIdenticalToTheLinuxImport)
{
    std::string python = pythonWithPillow();
    if (python.empty())
        GTEST_SKIP() << "Pillow is not installed for /usr/bin/python3 (apt-get install "
                        "python3-pil)";
    TempDir dir;
    std::string source;
    Pixel star{};
    std::vector<uint32_t> records = editedMapPng(dir, source, star);
    for (const PillowPng& c : PILLOW_PNGS) {
        std::string what = std::string("Pillow ") + c.mode + (c.erase ? ", a star erased" : "");
        std::string saved = dir.path("saved.png");
        ToolRun run = pillowSavePng(python, source, saved, c, star);
        ASSERT_EQ(run.status, 0) << what << ": " << run.err;
        std::vector<uint8_t> file = fileBytes(saved);
        ASSERT_EQ(pngForm(file), c.form) << what;
        expectSameImport(dir, records, file, what, "map.png");
    }
}

// ImageMagick's PNG of an edited map in the forms it writes: 1-bit and 8-bit grey, an
// 8-bit palette, RGB at 8 and 16 bits, RGBA with a star made transparent, and the
// interlaced ones: both builds read each alike.
TEST_F(WindowsBuild, ImageMagickPngImportIsIdenticalToTheLinuxImport)
{
    std::string convert = imageMagick("convert");
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed (apt-get install imagemagick)";
    TempDir dir;
    std::string source;
    Pixel star{};
    std::vector<uint32_t> records = editedMapPng(dir, source, star);
    const std::vector<std::string> grey = {
        "-type", "Grayscale", "-define", "png:color-type=0", "-define", "png:bit-depth=8"};
    const std::vector<std::string> erase = {
        "-type",   "TrueColorAlpha",
        "-alpha",  "set",
        "-region", "1x1+" + std::to_string(star.column) + "+" + std::to_string(star.row),
        "-alpha",  "transparent",
        "+region"};
    const std::vector<std::string> bilevel = {"-type", "Bilevel"};
    const std::vector<std::string> rgb16 = {"-type", "TrueColor", "-depth", "16"};
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string prefix;
        std::string form; // colour type, bit depth, interlace
    };
    const Case cases[] = {
        {"1 bit", bilevel, "", "0 1 0"},
        {"8-bit grey", grey, "", "0 8 0"},
        {"palette", {}, "PNG8:", "3 8 0"},
        {"RGB", {"-type", "TrueColor"}, "PNG24:", "2 8 0"},
        {"16-bit RGB", rgb16, "PNG48:", "2 16 0"},
        {"RGBA, a star made transparent", erase, "PNG32:", "6 8 0"},
        {"1 bit, interlaced", bilevel, "", "0 1 1"},
        {"8-bit grey, interlaced", grey, "", "0 8 1"},
        {"16-bit RGB, interlaced", rgb16, "PNG48:", "2 16 1"},
        {"RGBA, a star made transparent, interlaced", erase, "PNG32:", "6 8 1"},
    };
    for (const Case& c : cases) {
        std::string what = "ImageMagick " + c.name;
        std::string saved = dir.path("saved.png");
        std::vector<std::string> argv = {convert, source};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        if (c.form.back() == '1') // the form asks for Adam7
            argv.insert(argv.end(), {"-interlace", "PNG"});
        argv.push_back(c.prefix + saved);
        ToolRun run = runCommand(argv);
        ASSERT_EQ(run.status, 0) << what << ": " << run.err;
        std::vector<uint8_t> file = fileBytes(saved);
        ASSERT_EQ(pngForm(file), c.form) << what;
        expectSameImport(dir, records, file, what, "map.png");
    }
}

// The same file by other names that only Windows gives it: its DOS path, in other case.
TEST_F(WindowsBuild, SkydumpRefusesTheXyFileUnderItsWindowsNames)
{
    TempDir dir;
    XyLayout layout;
    layout.records = {planetWord(3, 1003, 1)};
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    std::string dos = windowsPath(xy.path);
    ASSERT_NE(dos, xy.path);
    std::string upper = dos;
    for (size_t i = upper.rfind('\\') + 1; i < upper.size(); ++i)
        upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
    ASSERT_EQ(upper.substr(upper.size() - 12), "\\UNIVERSE.XY");
    for (const std::string& pbm : {dos, upper}) {
        ToolRun run = runTool(Tool::Skydump, {xy.path, pbm});
        EXPECT_EQ(run.status, 1) << pbm;
        EXPECT_EQ(afterBanner(run, bannerOf(Tool::Skydump)),
                  withCrLf("1 planets detected\nError: " + pbm +
                           " is the XY file itself; give the bitmap another name.\n"))
            << pbm;
        EXPECT_EQ(fileBytes(xy.path), xy.bytes) << pbm;
    }
}

} // namespace
