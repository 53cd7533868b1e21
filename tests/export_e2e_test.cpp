// skydump from the outside: the exact bytes it writes, as P4 and as BMP, the PNG it
// writes taken apart, and every way writing can fail. Each run checks the exit status, the exact
// output, and that the XY file is unchanged.
#include "bmp_fixtures.h"
#include "png_fixtures.h"
#include "xy_fixtures.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

XyFixture writeRecords(const TempDir& dir, const std::vector<uint32_t>& records)
{
    XyLayout layout;
    layout.records = records;
    return writeXy(dir, "universe.xy", layout);
}

std::string detected(size_t count)
{
    return bannerOf(Tool::Skydump) + screen(std::to_string(count) + " planets detected\n");
}

// Every drawing case as a P4 file and as a BMP, against the file the test code writes.
TEST(Skydump, WritesTheExactBitmap)
{
    TempDir dir;
    for (const DrawCase& c : drawCases()) {
        XyFixture xy = writeRecords(dir, c.records);
        const Bitmap drawn = bitmapWith(c.width, c.height, c.black);
        const std::pair<std::string, std::vector<uint8_t>> outputs[] = {
            {dir.path("map.pbm"), p4File(drawn)},
            {dir.path("map.bmp"), bmpFile(drawn)},
        };
        for (const auto& [path, expected] : outputs) {
            std::string what = std::string(c.name) + ", " + path;
            ToolRun run = runTool(Tool::Skydump, {xy.path, path});
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_EQ(run.out, bannerOf(Tool::Skydump) + screen(std::string(c.warnings)) +
                                   screen(std::to_string(c.records.size()) + " planets detected\n"))
                << what;
            EXPECT_EQ(run.err, "") << what;
            EXPECT_EQ(fileBytes(path), expected) << what;
            EXPECT_EQ(fileBytes(xy.path), xy.bytes) << what;
        }
        std::string png = dir.path("map.png");
        ToolRun run = runTool(Tool::Skydump, {xy.path, png});
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(skydumpPngMismatch(fileBytes(png), drawn), "") << c.name;
        EXPECT_EQ(fileBytes(xy.path), xy.bytes) << c.name;
    }
}

// The same map gives the same PNG file, byte for byte, run after run.
TEST(Skydump, WritesThePngAlike)
{
    TempDir dir;
    PlanetSpread spread;
    spread.count = 300;
    spread.width = 30000;
    spread.yMax = 4095;
    XyFixture xy = writeRecords(dir, randomPlanets(8, spread));
    std::vector<uint8_t> first;
    for (const char* name : {"first.png", "second.PNG"}) {
        ToolRun run = runTool(Tool::Skydump, {xy.path, dir.path(name)});
        ASSERT_EQ(run.status, 0) << name;
        if (first.empty())
            first = fileBytes(dir.path(name));
        else
            EXPECT_TRUE(fileBytes(dir.path(name)) == first) << name << " differs";
    }
}

// `file`, the tool a user asks what a file is, calls skydump's PNG a 1-bit colormap PNG.
TEST(Skydump, FileCallsThePngA1BitColormap)
{
    if (!haveProgram("file"))
        GTEST_SKIP() << "file is not installed (apt-get install file)";
    TempDir dir;
    XyFixture xy = writeRecords(dir, {planetWord(3, 1003, 1), planetWord(500, 1500, 2)});
    std::string png = dir.path("map.png");
    ASSERT_EQ(runTool(Tool::Skydump, {xy.path, png}).status, 0);
    ToolRun kind = runCommand({"file", "-b", png});
    EXPECT_EQ(kind.out, "PNG image data, 800 x 800, 1-bit colormap, non-interlaced\n");
}

// The name alone decides the format: ".bmp" in any case is a BMP, ".png" a PNG, anything
// else P4.
TEST(Skydump, TheNameChoosesTheFormat)
{
    TempDir dir;
    XyFixture xy = writeRecords(dir, {planetWord(3, 1003, 1)});
    const Bitmap drawn = bitmapWith(400, 400, {{3, 396}});
    enum Format { P4, BMP, PNG };
    const std::pair<const char*, Format> names[] = {
        {"map.bmp", BMP}, {"MAP.BMP", BMP},     {"map.Bmp", BMP}, {"a.pbm.bmp", BMP},
        {".bmp", BMP},    {"map.bmp.pbm", P4},  {"mapbmp", P4},   {"map.bm", P4},
        {"map.bmpx", P4}, {"map.pbm", P4},      {"map", P4},      {"bmp", P4},
        {"map.png", PNG}, {"MAP.PNG", PNG},     {"map.pNg", PNG}, {"a.bmp.png", PNG},
        {".png", PNG},    {"map.png.bmp", BMP}, {"map.pngx", P4}, {"mappng", P4},
    };
    for (const auto& [name, format] : names) {
        std::string path = dir.path(name);
        ToolRun run = runTool(Tool::Skydump, {xy.path, path});
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, detected(1)) << name;
        if (format == PNG) {
            EXPECT_EQ(skydumpPngMismatch(fileBytes(path), drawn), "") << name;
        } else {
            EXPECT_EQ(fileBytes(path), format == BMP ? bmpFile(drawn) : p4File(drawn)) << name;
        }
        unlink(path.c_str());
    }
}

TEST(Skydump, ReplacesALongerFileWhole)
{
    TempDir dir;
    XyFixture xy = writeRecords(dir, {planetWord(3, 1003, 1)});
    std::string pbm = writeBytes(dir, "map.pbm", std::vector<uint8_t>(100000, 0xFF));
    ToolRun run = runTool(Tool::Skydump, {xy.path, pbm});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fileBytes(pbm), p4File(bitmapWith(400, 400, {{3, 396}})));
}

// A failed run: its exact output and status, no output file left where `gone` is set,
// and the XY file untouched.
void expectFailure(const XyFixture& xy, const std::string& pbm, const std::string& message,
                   const RunOptions& options, bool gone)
{
    ToolRun run = runTool(Tool::Skydump, {xy.path, pbm}, options);
    EXPECT_EQ(run.status, 1) << pbm;
    EXPECT_EQ(run.out, detected(1) + screen(message)) << pbm;
    EXPECT_EQ(run.err, "") << pbm;
    if (gone) {
        EXPECT_EQ(access(pbm.c_str(), F_OK), -1) << pbm << " was left behind";
    }
    EXPECT_EQ(fileBytes(xy.path), xy.bytes) << pbm;
}

TEST(Skydump, WriteFailures)
{
    TempDir dir;
    XyFixture xy = writeRecords(dir, {planetWord(3, 1003, 1)});
    // The header fits in the limit, the raster does not: the half-written file goes.
    RunOptions limited;
    limited.fileSizeLimit = 1000;
    std::string bmp = dir.path("map.bmp");
    expectFailure(xy, bmp, "error writing " + bmp + ".\n", limited, true);
    // A PNG is written whole from memory, past the limit too.
    limited.fileSizeLimit = 100;
    std::string png = dir.path("map.png");
    expectFailure(xy, png, "error writing " + png + ".\n", limited, true);
    // Only the first row in the file holds a planet (the top row of a P4 file, the bottom
    // row of a BMP): the blocks after it are zeros, left as a hole, and only the final
    // length passes the limit. That must fail just the same.
    limited.fileSizeLimit = 8192;
    for (const auto& [name, y] : {std::pair{"map.pbm", 1399u}, std::pair{"map.bmp", 1000u}}) {
        XyFixture firstRow = writeRecords(dir, {planetWord(3, y, 1)});
        std::string path = dir.path(name);
        ToolRun run = runTool(Tool::Skydump, {firstRow.path, path}, limited);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.out, detected(1) + screen("error writing " + path + ".\n")) << name;
        EXPECT_EQ(access(path.c_str(), F_OK), -1) << path << " was left behind";
        EXPECT_EQ(fileBytes(firstRow.path), firstRow.bytes) << name;
    }
}

// A wide map with a handful of planets: the exact bitmap, and on a file system that keeps
// holes, its long runs of zeros take no disk space.
TEST(Skydump, AWideMostlyEmptyMap)
{
    TempDir dir;
    std::vector<uint32_t> records;
    std::vector<Pixel> black;
    uint32_t column = 0;
    for (uint32_t i = 0; i < 40; ++i) {
        uint32_t y = 1000 + (i * 787) % 3096;
        records.push_back(planetWord(1000, y, i));
        column += 1000;
        black.push_back({column, 3199 - (y - 1000)});
    }
    std::sort(black.begin(), black.end());
    XyFixture xy = writeRecords(dir, records);
    const Bitmap drawn = bitmapWith(40400, 3200, black);
    const std::pair<std::string, std::vector<uint8_t>> outputs[] = {
        {dir.path("map.pbm"), p4File(drawn)},
        {dir.path("map.bmp"), bmpFile(drawn)},
    };
    for (const auto& [path, expected] : outputs) {
        ToolRun run = runTool(Tool::Skydump, {xy.path, path});
        EXPECT_EQ(run.status, 0) << path;
        EXPECT_EQ(run.out, detected(40)) << path;
        EXPECT_EQ(fileBytes(path), expected) << path;
        EXPECT_EQ(fileBytes(xy.path), xy.bytes) << path;
    }
    // As a PNG, the 16 MB of raster take a few kilobytes: about a byte for each thousand
    // zero bytes, and a little for each planet.
    std::string png = dir.path("map.png");
    ToolRun run = runTool(Tool::Skydump, {xy.path, png});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, detected(40));
    std::vector<uint8_t> pngBytes = fileBytes(png);
    EXPECT_EQ(skydumpPngMismatch(pngBytes, drawn), "");
    EXPECT_LT(pngBytes.size(), 16160000u / 1000 + 40 * 200);
    if (underEmulator())
        GTEST_SKIP() << "Windows builds write every byte";
    std::string probe = dir.path("probe");
    ASSERT_EQ(runCommand({"truncate", "-s", "1M", probe}).status, 0);
    struct stat probed;
    ASSERT_EQ(stat(probe.c_str(), &probed), 0);
    if (probed.st_blocks != 0)
        GTEST_SKIP() << "the file system of " << dir.root() << " keeps no holes";
    for (const auto& [path, expected] : outputs) {
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // 40 blocks with a planet, the header's and the last: far below the 16 MB of the
        // file.
        EXPECT_LT(uint64_t(info.st_blocks) * 512, uint64_t(1) << 20)
            << path << " of " << expected.size();
    }
}

TEST(Skydump, RefusesToWriteOverTheXyFile)
{
    TempDir dir;
    XyFixture xy = writeRecords(dir, {planetWord(3, 1003, 1)});
    std::string hardLink = dir.path("hard.pbm");
    std::string symbolic = dir.path("soft.pbm");
    std::string asBmp = dir.path("universe.bmp"); // a link that asks for a BMP
    ASSERT_EQ(link(xy.path.c_str(), hardLink.c_str()), 0);
    ASSERT_EQ(symlink(xy.path.c_str(), symbolic.c_str()), 0);
    ASSERT_EQ(symlink(xy.path.c_str(), asBmp.c_str()), 0);
    std::string roundabout = dir.root() + "/./universe.xy";
    for (const std::string& pbm : {xy.path, hardLink, symbolic, roundabout, asBmp})
        expectFailure(xy, pbm,
                      "Error: " + pbm + " is the XY file itself; give the bitmap another name.\n",
                      {}, false);
}

TEST(Skydump, OutputsThatAreNotRegularFiles)
{
    TempDir dir;
    XyFixture xy = writeRecords(dir, {planetWord(3, 1003, 1), planetWord(500, 1500, 2)});
    ToolRun run = runTool(Tool::Skydump, {xy.path, "/dev/null"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, detected(2));
    if (!haveProgram("pamfile"))
        GTEST_SKIP() << "netpbm's pamfile is not installed (apt-get install netpbm)";
    // -allimages makes pamfile read the stream to its end, so the whole bitmap passes.
    std::string fifo = dir.path("pipe.pbm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoReader readBack({"pamfile", "-allimages", fifo}, fifo);
    run = runTool(Tool::Skydump, {xy.path, fifo});
    ToolRun reader = readBack.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, detected(2));
    EXPECT_EQ(reader.status, 0);
    EXPECT_EQ(reader.out, fifo + ":\tImage 0:\tPBM raw, 800 by 800\n");
    EXPECT_EQ(fileBytes(xy.path), xy.bytes);
}

// A reader that stops after the header: the rest cannot be written, and the run says so
// instead of dying silently of a broken pipe.
TEST(Skydump, AReaderThatStopsEarlyFailsTheWrite)
{
    if (underEmulator())
        GTEST_SKIP() << "Wine waits forever on a write to a named pipe whose reader has gone";
    TempDir dir;
    XyFixture xy = writeRecords(dir, {planetWord(3, 1003, 1), planetWord(500, 1500, 2)});
    std::string fifo = dir.path("pipe.pbm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoReader readHead({"head", "-c", "5", fifo}, fifo);
    ToolRun run = runTool(Tool::Skydump, {xy.path, fifo});
    ToolRun reader = readHead.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, detected(2) + screen("error writing " + fifo + ".\n"));
    EXPECT_EQ(reader.out, "P4\n80");
    EXPECT_EQ(access(fifo.c_str(), F_OK), 0) << "a named pipe is not removed";
    EXPECT_EQ(fileBytes(xy.path), xy.bytes);
}

// netpbm reads what skydump writes: the same size and the same black pixels.
TEST(Skydump, NetpbmSeesTheSamePixels)
{
    for (const char* program : {"pamfile", "pnmnoraw"})
        if (!haveProgram(program))
            GTEST_SKIP() << "netpbm's " << program << " is not installed (apt-get install netpbm)";
    TempDir dir;
    PlanetSpread spread;
    spread.count = 60;
    spread.width = 1100;
    spread.yMax = 1700;
    XyFixture xy = writeRecords(dir, randomPlanets(42, spread));
    std::string pbm = dir.path("map.pbm");
    ASSERT_EQ(runTool(Tool::Skydump, {xy.path, pbm}).status, 0);
    Bitmap bitmap;
    ASSERT_TRUE(readP4(fileBytes(pbm), bitmap));
    std::vector<Pixel> black = blackPixels(bitmap);
    ASSERT_EQ(black.size(), 60u);

    ToolRun info = runCommand({"pamfile", pbm});
    EXPECT_EQ(info.out, pbm + ":\tPBM raw, 1200 by 800\n");

    // The plain (ASCII) form lists every pixel: 1 is black.
    ToolRun plain = runCommand({"pnmnoraw", pbm});
    ASSERT_EQ(plain.status, 0);
    std::vector<Pixel> seen;
    std::string digits;
    size_t headerEnd = plain.out.find("1200 800\n");
    ASSERT_NE(headerEnd, std::string::npos);
    for (char c : plain.out.substr(headerEnd + 9))
        if (c == '0' || c == '1')
            digits += c;
    ASSERT_EQ(digits.size(), size_t(1200) * 800);
    for (size_t i = 0; i < digits.size(); ++i)
        if (digits[i] == '1')
            seen.push_back({uint32_t(i % 1200), uint32_t(i / 1200)});
    EXPECT_EQ(seen, black);
}

} // namespace
