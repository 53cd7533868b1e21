// skyload from the outside: the bitmaps it accepts and refuses, the planets it places,
// round trips through skydump, and bitmaps written by other programs. Every run checks
// the exit status and the exact output; every refused run checks that the XY file is
// byte-identical, and every accepted one that it holds exactly what the literal model of
// the placement predicts.
#include "bmp_fixtures.h"
#include "editors.h"
#include "pbm_fixtures.h"
#include "png_fixtures.h"
#include "xy_fixtures.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace
{

std::string detected(size_t count)
{
    return bannerOf(Tool::Skyload) + screen(std::to_string(count) + " planets detected\n");
}

std::vector<uint8_t> xyWith(const std::vector<uint32_t>& records)
{
    XyLayout layout;
    layout.records = records;
    return buildXyFile(layout);
}

struct Imported {
    ToolRun run;
    std::vector<uint8_t> before; // the XY file as written
    std::vector<uint8_t> after;  // the XY file after the run
    std::string xy;              // its path
};

// Writes the XY file of `records` and the bitmap `pbm` into `dir`, and runs skyload. The
// name does not tell skyload the format; the content does.
Imported runImport(const TempDir& dir, const std::vector<uint32_t>& records,
                   const std::vector<uint8_t>& pbm, const std::string& name = "map.pbm")
{
    XyLayout layout;
    layout.records = records;
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    std::string bitmap = writeBytes(dir, name, pbm);
    Imported imported{runTool(Tool::Skyload, {xy.path, bitmap}), xy.bytes, {}, xy.path};
    imported.after = fileBytes(xy.path);
    return imported;
}

// Checks an accepted run against the model of placing `bitmap` into `records`, after the
// reader's `warning`, if any.
void expectAsModelled(const Imported& imported, const std::vector<uint32_t>& records,
                      const Bitmap& bitmap, const std::string& what,
                      const std::string& warning = "")
{
    PlacementOutcome model = modelPlacement(bitmap, records);
    EXPECT_EQ(imported.run.status, model.refused ? 1 : 0) << what;
    EXPECT_EQ(imported.run.out,
              detected(records.size()) + screen(withUndoHint(warning + model.printed, imported.xy)))
        << what;
    EXPECT_EQ(imported.run.err, "") << what;
    EXPECT_EQ(imported.after, xyWith(model.records)) << what;
}

// The bitmap in a P4 file of the form skydump writes, with nothing after its raster.
Bitmap bitmapIn(const std::vector<uint8_t>& pbm)
{
    Bitmap bitmap;
    EXPECT_TRUE(readP4(pbm, bitmap));
    EXPECT_EQ(p4File(bitmap), pbm) << "bytes after the raster";
    return bitmap;
}

// Exports `records` with skydump and returns the bitmap file's bytes: a P4 file, or the
// BMP for a `name` ending in ".bmp".
std::vector<uint8_t> exported(const TempDir& dir, const std::vector<uint32_t>& records,
                              const std::string& name = "export.pbm")
{
    XyLayout layout;
    layout.records = records;
    XyFixture xy = writeXy(dir, "export.xy", layout);
    std::string pbm = dir.path(name);
    ToolRun run = runTool(Tool::Skydump, {xy.path, pbm});
    EXPECT_EQ(run.status, 0) << run.out;
    return fileBytes(pbm);
}

// After importing an unchanged export: every position as before, idents from 49 on.
void expectSamePositions(const Imported& imported, const std::vector<uint32_t>& records,
                         const std::string& what)
{
    std::string summary = std::to_string(records.size()) + " of " + std::to_string(records.size()) +
                          " star positions updated\n";
    EXPECT_EQ(imported.run.status, 0) << what;
    EXPECT_EQ(imported.run.out, detected(records.size()) + screen(summary)) << what;
    XyLayout layout;
    layout.records = records;
    std::vector<uint32_t> after = recordsIn(imported.after, layout);
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(fieldsOf(after[i]).xDistance, fieldsOf(records[i]).xDistance) << what << i;
        ASSERT_EQ(fieldsOf(after[i]).y, fieldsOf(records[i]).y) << what << i;
        ASSERT_EQ(fieldsOf(after[i]).ident, (i + 49) % 1024) << what << i;
    }
    // Nothing but the records changed: the file equals one built from the new words.
    EXPECT_EQ(imported.after, xyWith(after)) << what;
}

// A run on a case of the reader's tables: an accepted bitmap (`status` Ok) places the
// planets as its `stars` say, after its `message` if any; a refused one gets `message`
// and changes no byte of the XY file.
void expectReaderCase(const Imported& imported, const std::vector<uint32_t>& records,
                      BitmapStatus status, const std::string& message, const Bitmap& stars,
                      const std::string& what)
{
    if (status == BitmapStatus::Ok) {
        expectAsModelled(imported, records, stars, what, message);
        return;
    }
    EXPECT_EQ(imported.run.status, 1) << what;
    EXPECT_EQ(imported.run.out, detected(records.size()) + screen(message)) << what;
    EXPECT_EQ(imported.run.err, "") << what;
    EXPECT_EQ(imported.after, imported.before) << what;
}

TEST(Skyload, HeaderCases)
{
    TempDir dir;
    const std::vector<uint32_t> records = headerCasePlanets();
    for (const HeaderCase& c : headerCases())
        expectReaderCase(runImport(dir, records, headerCaseFile(c)), records, c.status, c.message,
                         headerCaseBitmap(), c.name);
}

TEST(Skyload, BmpCases)
{
    TempDir dir;
    const std::vector<uint32_t> records = headerCasePlanets();
    for (const BmpCase& c : bmpCases())
        expectReaderCase(runImport(dir, records, c.file, "map.bmp"), records, c.status, c.message,
                         c.stars, c.name);
}

// Every PNG case, whatever its name: a refused one leaves the XY file as it was.
TEST(Skyload, PngCases)
{
    TempDir dir;
    const std::vector<uint32_t> records = headerCasePlanets();
    for (const PngCase& c : pngCases())
        expectReaderCase(runImport(dir, records, c.file, "map.png"), records, c.status, c.message,
                         c.stars, c.name);
}

TEST(Skyload, PlacementCases)
{
    TempDir dir;
    for (const PlacementCase& c : placementCases()) {
        Imported imported = runImport(dir, c.records, p4File(withStars(c.records, c.stars)));
        EXPECT_EQ(imported.run.status, 0) << c.name;
        EXPECT_EQ(imported.run.out,
                  detected(c.records.size()) + screen(withUndoHint(c.printed, imported.xy)))
            << c.name;
        EXPECT_EQ(imported.run.err, "") << c.name;
        EXPECT_EQ(imported.after, xyWith(c.expected)) << c.name;
    }
}

TEST(Skyload, StarThatWouldEndThePlanetListIsRefused)
{
    TempDir dir;
    const std::vector<uint32_t> records = planetsEndingWith(2, 1024);
    Bitmap bitmap = modelBitmap(records);
    Imported imported = runImport(dir, records, p4File(bitmap));
    EXPECT_EQ(imported.run.status, 1);
    std::string expected = detected(976) + screen(modelPlacement(bitmap, records).printed);
    EXPECT_EQ(imported.run.out, expected);
    EXPECT_NE(imported.run.out.find(
                  screen("Error: star 975 would be stored as the end of the planet list")),
              std::string::npos)
        << imported.run.out;
    EXPECT_EQ(imported.after, imported.before);

    // Moved one row up, as the message advises, the same star is placed.
    uint32_t column = bitmap.geometry.width;
    while (!pixelAt(bitmap, --column, rowOfY(bitmap, 1024))) {
    }
    clearPixel(bitmap, column, rowOfY(bitmap, 1024));
    setPixel(bitmap, column, rowOfY(bitmap, 1025));
    imported = runImport(dir, records, p4File(bitmap));
    EXPECT_EQ(imported.run.out, detected(976) + screen("976 of 976 star positions updated\n"));
    expectAsModelled(imported, records, bitmap, "moved up");
}

TEST(Skyload, AMapFourTimesLargerThanItsMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
    if (underEmulator())
        GTEST_SKIP() << "the address-space limit is a Linux feature";
    // 2624 steps of 1023 columns and the top Y: 2684400 x 3200 pixels, a raster of
    // 1073760000 bytes, four times the 256 MiB the program may use. The raster is read
    // a piece at a time and never held whole, so the map is imported all the same.
    std::vector<uint32_t> records(2624, planetWord(1023, 1000, 1));
    records[0] = planetWord(1023, 4095, 1);
    TempDir dir;
    XyLayout layout;
    layout.records = records;
    XyFixture xy = writeXy(dir, "wide.xy", layout);
    std::string bitmap = dir.path("wide.pbm");
    ASSERT_EQ(runTool(Tool::Skydump, {xy.path, bitmap}).status, 0); // a sparse file
    struct stat info;
    ASSERT_EQ(stat(bitmap.c_str(), &info), 0);
    ASSERT_EQ(uint64_t(info.st_size), 1073760000u + p4Header(2684400, 3200).size());
    RunOptions options;
    options.memoryLimit = int64_t(256) << 20;
    Imported imported{runTool(Tool::Skyload, {xy.path, bitmap}, options), xy.bytes, {}, xy.path};
    imported.after = fileBytes(xy.path);
    EXPECT_EQ(imported.run.err, "");
    expectSamePositions(imported, records, "2624 planets, 1 GB raster: ");
}

TEST(Skyload, UnchangedExportGivesBackThePositions)
{
    TempDir dir;
    for (const std::vector<uint32_t>& records : randomPlanetLists(100, 3)) {
        std::string what = std::to_string(records.size()) + " planets: ";
        expectSamePositions(runImport(dir, records, exported(dir, records)), records, what);
    }
}

TEST(Skyload, EditedExportPlacesAsTheModelSays)
{
    TempDir dir;
    std::mt19937_64 random(4242);
    for (const std::vector<uint32_t>& records : randomPlanetLists(100, 3)) {
        Bitmap bitmap = bitmapIn(exported(dir, records));
        editRandomly(bitmap, random);
        Imported imported = runImport(dir, records, p4File(bitmap));
        expectAsModelled(imported, records, bitmap, std::to_string(records.size()) + " planets");
    }
}

// The whole cycle through BMP: skydump writes the map, a user edits it, skyload reads it
// back, and skydump writes the new map: the planets stand where the edited pixels are.
TEST(Skyload, BmpRoundTrip)
{
    TempDir dir;
    std::mt19937_64 random(1212);
    for (const std::vector<uint32_t>& records : randomPlanetLists(200, 2)) {
        std::string what = std::to_string(records.size()) + " planets";
        Bitmap bitmap = modelBitmap(records);
        ASSERT_EQ(exported(dir, records, "map.bmp"), bmpFile(bitmap)) << what;
        editRandomly(bitmap, random);
        Imported imported = runImport(dir, records, bmpFile(bitmap), "map.bmp");
        expectAsModelled(imported, records, bitmap, what);
        XyLayout layout;
        layout.records = records;
        std::vector<uint32_t> placed = recordsIn(imported.after, layout);
        EXPECT_EQ(exported(dir, placed, "again.bmp"), bmpFile(modelBitmap(placed))) << what;
    }
}

// The same cycle through PNG: skydump's PNG, edited, read back, written again.
TEST(Skyload, PngRoundTrip)
{
    TempDir dir;
    std::mt19937_64 random(1313);
    for (const std::vector<uint32_t>& records : randomPlanetLists(400, 2)) {
        std::string what = std::to_string(records.size()) + " planets";
        Bitmap bitmap = modelBitmap(records);
        EXPECT_EQ(skydumpPngMismatch(exported(dir, records, "map.png"), bitmap), "") << what;
        editRandomly(bitmap, random);
        Imported imported = runImport(dir, records, pngFile(bitmap), "map.png");
        expectAsModelled(imported, records, bitmap, what);
        XyLayout layout;
        layout.records = records;
        std::vector<uint32_t> placed = recordsIn(imported.after, layout);
        EXPECT_EQ(skydumpPngMismatch(exported(dir, placed, "again.png"), modelBitmap(placed)), "")
            << what;
    }
}

// A PNG is told by its signature, whatever its name, and a P4 file or a BMP named ".png"
// by theirs.
TEST(Skyload, TheContentTellsThePngNotTheName)
{
    TempDir dir;
    const std::vector<uint32_t> records = headerCasePlanets();
    const Bitmap bitmap = headerCaseBitmap();
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"map.pbm", pngFile(bitmap)}, {"map.bmp", pngFile(bitmap)}, {"map", pngFile(bitmap)},
        {"p4.png", p4File(bitmap)},   {"bmp.png", bmpFile(bitmap)},
    };
    for (const auto& [name, file] : files)
        expectAsModelled(runImport(dir, records, file, name), records, bitmap, name);
}

// The layout Windows Paint saves a picture in, whatever it was opened as: 24 bits per
// pixel, rows bottom up, written here by the test code. One planet moved.
TEST(Skyload, BmpInPaintsLayout)
{
    TempDir dir;
    PlanetSpread spread;
    spread.count = 30;
    const std::vector<uint32_t> records = randomPlanets(77, spread);
    Bitmap bitmap = modelBitmap(records);
    std::vector<StarPixel> stars = modelStars(bitmap);
    StarPixel moved = stars[stars.size() / 2];
    uint32_t row = bitmap.geometry.height - 1 - moved.rowFromBottom;
    clearPixel(bitmap, moved.column, row);
    ASSERT_FALSE(pixelAt(bitmap, moved.column, row - 5));
    setPixel(bitmap, moved.column, row - 5);
    BmpForm paint;
    paint.bitsPerPixel = 24;
    paint.palette.clear();
    Imported imported = runImport(dir, records, bmpFile(bitmap, paint), "map.bmp");
    expectAsModelled(imported, records, bitmap, "Paint");
    EXPECT_EQ(imported.run.out, detected(30) + screen("30 of 30 star positions updated\n"));
}

TEST(Skyload, PointDrawnByImageMagick)
{
    std::string convert = imageMagick("convert");
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed (apt-get install imagemagick)";
    PlanetSpread spread;
    spread.count = 50;
    const std::vector<uint32_t> records = randomPlanets(5, spread);
    TempDir dir;
    std::string before = writeBytes(dir, "before.pbm", exported(dir, records));
    Bitmap bitmap = bitmapIn(fileBytes(before));
    // A new star in the middle of the map, on a free pixel: the stars after it move on
    // by one record.
    uint32_t column = bitmap.geometry.width / 2;
    uint32_t row = bitmap.geometry.height / 2;
    while (pixelAt(bitmap, column, row))
        ++column;
    setPixel(bitmap, column, row);
    std::string after = dir.path("after.pbm");
    std::string point = "point " + std::to_string(column) + "," + std::to_string(row);
    ToolRun draw = runCommand({convert, before, "-fill", "black", "-draw", point, after});
    ASSERT_EQ(draw.status, 0) << draw.err;
    EXPECT_EQ(bitmapIn(fileBytes(after)).raster, bitmap.raster) << "ImageMagick drew elsewhere";
    Imported imported = runImport(dir, records, fileBytes(after));
    expectAsModelled(imported, records, bitmap, "ImageMagick");
    EXPECT_NE(imported.run.out.find("too many stars"), std::string::npos);
}

// The bitmap mirrored left to right by netpbm.
std::vector<uint8_t> mirrored(const std::vector<uint8_t>& pbm)
{
    TempDir dir;
    ToolRun flip = runCommand({"pamflip", "-lr", writeBytes(dir, "in.pbm", pbm)});
    EXPECT_EQ(flip.status, 0) << flip.err;
    return std::vector<uint8_t>(flip.out.begin(), flip.out.end());
}

TEST(Skyload, MirroredTwiceByNetpbmGivesBackThePositions)
{
    if (!haveProgram("pamflip"))
        GTEST_SKIP() << "netpbm's pamflip is not installed (apt-get install netpbm)";
    PlanetSpread spread;
    spread.count = 80;
    spread.width = 1000;
    const std::vector<uint32_t> records = randomPlanets(9, spread);
    // The leftmost planet lies in the first 400 columns, so the mirrored map has the
    // same width.
    ASSERT_LT(fieldsOf(records[0]).xDistance, 400u);
    TempDir dir;

    std::vector<uint8_t> flipped = mirrored(exported(dir, records));
    Bitmap bitmap = bitmapIn(flipped);
    Imported once = runImport(dir, records, flipped);
    expectAsModelled(once, records, bitmap, "mirrored once");
    XyLayout layout;
    layout.records = records;
    std::vector<uint32_t> mirroredRecords = recordsIn(once.after, layout);

    std::vector<uint8_t> back = mirrored(exported(dir, mirroredRecords));
    Imported twice = runImport(dir, mirroredRecords, back);
    expectSamePositions(twice, records, "mirrored twice");
}

} // namespace
