// make_fuzz_seeds OUTDIR: writes the seed corpora of the fuzz targets into
// OUTDIR/fuzz_xy, OUTDIR/fuzz_import and OUTDIR/fuzz_journal, replacing what was there.
// make_fuzz_seeds --regress DIR: writes the inputs that once found faults into
// DIR/fuzz_xy, DIR/fuzz_import and DIR/fuzz_journal (fuzz/regress/ in the source tree);
// make_fuzz_seeds --check-regress DIR: checks that DIR holds each of them unchanged.
//
// Every seed is made here by the project's own generator: valid XY files of several
// sizes and shapes, the edge cases of the tests (odd block sizes, wrong types, magic and
// filetype, a record that looks like the terminator, no terminator, truncations), and,
// for the import, each XY file joined with the bitmap skydump draws for it (P4 and BMP)
// or with a bitmap that tests one rule of the reader or of the placement, among them a
// BMP and a PNG of every form the reader accepts and of every refusal (the tests' BMP
// and PNG cases).
#include "bmp_fixtures.h"
#include "export_body.h"
#include "formats/bmp.h"
#include "formats/pbm.h"
#include "formats/png_format.h"
#include "fuzz_support.h"
#include "journal.h"
#include "map_geometry.h"
#include "png_fixtures.h"
#include "xy_file.h"
#include "xy_generator.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// The largest raster of an exported bitmap among the import seeds: 400 x 3200 pixels.
constexpr uint32_t IMPORT_SEED_RASTER_LIMIT = 160000;

XyLayout layoutOf(std::vector<uint32_t> records)
{
    XyLayout layout;
    layout.records = std::move(records);
    return layout;
}

Bytes xyOf(std::vector<uint32_t> records)
{
    return buildXyFile(layoutOf(std::move(records)));
}

Bytes randomXy(uint64_t seed, const PlanetSpread& spread)
{
    return xyOf(randomPlanets(seed, spread));
}

// `count` planets `dx` columns apart, all at `y`.
std::vector<uint32_t> evenPlanets(uint32_t count, uint32_t dx, uint32_t y)
{
    std::vector<uint32_t> records;
    for (uint32_t i = 0; i < count; ++i)
        records.push_back(planetWord(dx, y, 1 + i % 1023));
    return records;
}

// The planets and the geometry the tools find in `xy`; false when they refuse the file.
bool inspectSeed(const Bytes& xy, PlanetList& planets, MapGeometry& geometry)
{
    return inspectXy(ByteView{xy.data(), uint32_t(xy.size())}, planets, geometry);
}

// The P4 raster skydump draws for `xy`, of `geometry`; false when the tools refuse `xy`.
bool drawnSeed(const Bytes& xy, MapGeometry& geometry, Bitmap& bitmap)
{
    PlanetList planets{};
    if (!inspectSeed(xy, planets, geometry))
        return false;
    bitmap = blankBitmap(geometry.width, geometry.height);
    drawPlanets(ByteView{xy.data(), uint32_t(xy.size())}, planets, geometry, bitmap.raster.data());
    return true;
}

// The bitmap skydump writes for `xy`.
Bytes exportedPbm(const Bytes& xy)
{
    MapGeometry geometry{};
    Bitmap bitmap;
    if (!drawnSeed(xy, geometry, bitmap))
        return {};
    return p4File(bitmap, pbmHeader(geometry));
}

// The BMP skydump writes for `xy`.
Bytes exportedBmp(const Bytes& xy)
{
    PlanetList planets{};
    MapGeometry geometry{};
    if (!inspectSeed(xy, planets, geometry))
        return {};
    RasterLayout layout{bmpRowBytes(geometry.width, 1), true};
    std::string header = bmpHeader(geometry);
    Bytes bmp(header.begin(), header.end());
    bmp.resize(bmp.size() + layout.rowBytes * geometry.height, 0);
    drawPlanets(ByteView{xy.data(), uint32_t(xy.size())}, planets, geometry, layout,
                bmp.data() + header.size());
    return bmp;
}

// The PNG skydump writes for `xy`.
Bytes exportedPng(const Bytes& xy)
{
    MapGeometry geometry{};
    Bitmap bitmap;
    if (!drawnSeed(xy, geometry, bitmap))
        return {};
    PngBytes png{};
    uint64_t wanted = 0;
    if (!encodePng(geometry, bitmap.raster.data(), png, wanted))
        return {};
    Bytes bytes(png.data, png.data + png.size);
    freePngBytes(png);
    return bytes;
}

// A name of a table case as a file name: each character but letters and digits a '-'.
std::string fileName(const std::string& prefix, const std::string& name)
{
    std::string file = prefix + name;
    for (char& ch : file)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '-';
    return file;
}

struct SeedWriter {
    std::filesystem::path dir;
    bool ok = true;

    void write(const std::string& name, const Bytes& bytes)
    {
        std::string path = (dir / name).string();
        if (!writeFileBytes(path, bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
            ok = false;
        }
    }
};

// Named XY files: the shapes the tools must handle and the edge cases of the tests.
std::vector<std::pair<std::string, Bytes>> xySeeds()
{
    std::vector<std::pair<std::string, Bytes>> seeds;
    auto add = [&seeds](const std::string& name, const Bytes& bytes) {
        seeds.emplace_back(name, bytes);
    };
    const std::vector<uint32_t> three = {planetWord(10, 1000, 1), planetWord(20, 1100, 2),
                                         planetWord(0, 1200, 3)};
    add("three", xyOf(three));
    add("empty-list", xyOf({}));
    add("xsum-700", xyOf({planetWord(300, 1000, 1), planetWord(400, 1000, 2)}));
    add("last-byte-of-top-row", xyOf({planetWord(399, 1399, 1)}));
    add("shared-pixel", xyOf({planetWord(20, 1100, 1), planetWord(0, 1100, 2)}));
    add("y-below-1000", xyOf({planetWord(5, 1200, 1), planetWord(5, 998, 2)}));
    add("y-4095", xyOf({planetWord(7, 4095, 1), planetWord(1, 1000, 2)}));
    add("terminator-lookalike",
        xyOf({planetWord(10, 1100, 1), planetWord(2, 1024, 0), planetWord(5, 1300, 3)}));
    add("distance-1023", xyOf(evenPlanets(40, 1023, 1200)));
    add("columns-2-apart", xyOf(evenPlanets(1000, 2, 1000)));

    // The three planets in files whose blocks, magic, filetype or end are unusual.
    struct LayoutCase {
        const char* name;
        uint16_t firstHeader;
        uint16_t secondHeader;
        const char* magic;
        uint8_t filetype;
        bool terminated;
        uint32_t trailerBytes;
    };
    const uint16_t FIRST = (8 << 10) | 30;
    const uint16_t SECOND = (7 << 10) | 40;
    const LayoutCase layouts[] = {
        {"odd-first-size", (8 << 10) | 31, SECOND, "J3J3", 0, true, 24},
        {"odd-second-size", FIRST, (7 << 10) | 41, "J3J3", 0, true, 24},
        {"first-not-type-8", (9 << 10) | 30, SECOND, "J3J3", 0, true, 24},
        {"second-not-type-7", FIRST, (6 << 10) | 40, "J3J3", 0, true, 24},
        {"second-block-over-the-magic", (8 << 10) | 0, SECOND, "J3J3", 0, true, 24},
        {"largest-blocks", (8 << 10) | 1023, (7 << 10) | 1023, "J3J3", 0, true, 24},
        {"wrong-magic", FIRST, SECOND, "J3J2", 0, true, 24},
        {"filetype-2", FIRST, SECOND, "J3J3", 2, true, 24},
        {"no-terminator", FIRST, SECOND, "J3J3", 0, false, 0},
        {"no-terminator-odd-end", FIRST, SECOND, "J3J3", 0, false, 3},
    };
    for (const LayoutCase& c : layouts) {
        XyLayout layout = layoutOf(three);
        layout.firstHeader = c.firstHeader;
        layout.secondHeader = c.secondHeader;
        layout.magic = c.magic;
        layout.filetype = c.filetype;
        layout.terminated = c.terminated;
        layout.trailerBytes = c.trailerBytes;
        add(c.name, buildXyFile(layout));
    }

    Bytes whole = xyOf(three);
    for (size_t length : {1u, 5u, 16u, 17u, 33u, 34u, 75u, 85u})
        add("cut-at-" + std::to_string(length),
            Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)));

    PlanetSpread spread;
    for (uint32_t count : {1u, 40u, 300u}) {
        spread.count = count;
        add("random-" + std::to_string(count), randomXy(count, spread));
    }
    spread.count = 60;
    spread.dxMin = 100;
    spread.dxMax = 1023;
    spread.yMin = 1000;
    spread.yMax = 4095;
    add("random-wide-and-tall", randomXy(5, spread));
    // The largest map the XY target draws (its raster just under 4 MiB), the smallest it
    // leaves undrawn, and one past what the tools handle at all.
    add("largest-drawn-map", xyOf(evenPlanets(10, 1023, 4095)));
    add("smallest-undrawn-map", xyOf(evenPlanets(11, 1023, 4095)));
    add("map-too-large", xyOf(evenPlanets(10600, 1023, 4095)));
    return seeds;
}

// Bitmaps for the import: each joined with the XY file it is read against.
void writeImportSeeds(SeedWriter& out, const std::vector<std::pair<std::string, Bytes>>& xy)
{
    // Every XY file with the bitmap skydump draws for it; a refused file with an empty
    // one. Large maps are left out: a seed that big would slow every mutation down.
    for (const auto& [name, bytes] : xy) {
        PlanetList planets{};
        MapGeometry geometry{};
        bool usable = inspectSeed(bytes, planets, geometry);
        if (usable && geometry.rasterSize > IMPORT_SEED_RASTER_LIMIT)
            continue;
        out.write(name + "+exported",
                  joinImportInput(bytes, usable ? exportedPbm(bytes) : Bytes{}));
        if (usable) {
            out.write(name + "+exported-bmp", joinImportInput(bytes, exportedBmp(bytes)));
            out.write(name + "+exported-png", joinImportInput(bytes, exportedPng(bytes)));
        }
    }
    const Bytes headerCaseXy = xyOf(headerCasePlanets());
    for (const BmpCase& c : bmpCases())
        out.write(fileName("bmp-", c.name), joinImportInput(headerCaseXy, c.file));
    // Each PNG case is a seed whatever it tests, its CRCs made right by the target or not.
    for (const PngCase& c : pngCases())
        out.write(fileName("png-", c.name), joinImportInput(headerCaseXy, c.file));

    const std::vector<uint32_t> three = {planetWord(10, 1000, 1), planetWord(20, 1100, 2),
                                         planetWord(0, 1200, 3)};
    const Bitmap square = withStars(three, {{10, 1000}, {30, 1100}, {30, 1200}});
    auto add = [&out](const std::string& name, const std::vector<uint32_t>& records,
                      const Bytes& pbm) { out.write(name, joinImportInput(xyOf(records), pbm)); };
    add("comments", three, p4File(square, "P4\n# one\n# two\n400 400\n"));
    add("long-comment", three, p4File(square, "P4\n#" + std::string(300, 'c') + "\n400 400\n"));
    add("indented-comment", three, p4File(square, "P4\n # no\n400 400\n"));
    add("crlf", three, p4File(square, "P4\r\n400 400\r\n"));
    add("size-on-first-line", three, p4File(square, "P4 400 400\n"));
    add("size-on-two-lines", three, p4File(square, "P4\n400\n400\n"));
    add("empty-line", three, p4File(square, "P4\n\n400 400\n"));
    add("plain-pbm", three, p4File(square, "P1\n400 400\n"));
    add("signs-and-spaces", three, p4File(square, "P4\n  +400\t+400 trailing\n"));
    add("negative-size", three, p4File(square, "P4\n-400 400\n"));
    add("huge-size", three, p4File(square, "P4\n99999999999 400\n"));
    add("no-size-line", three, p4File(Bitmap{}, "P4\n# only a comment\n"));
    add("empty-bitmap", three, {});
    add("all-white", three, p4File(blankBitmapFor(three)));
    Bitmap black = blankBitmapFor(three);
    black.raster.assign(black.raster.size(), 0xFF);
    add("all-black", three, p4File(black));
    Bytes whole = p4File(square);
    add("short-raster", three, Bytes(whole.begin(), whole.end() - square.raster.size() / 2));
    add("too-many-stars", three,
        p4File(withStars(three, {{1, 1000}, {1, 1001}, {2, 1002}, {399, 1399}, {200, 1200}})));

    const std::vector<uint32_t> wide = {planetWord(1023, 1000, 1), planetWord(1023, 1000, 2)};
    add("x-distance-over-1023", wide, p4File(withStars(wide, {{1500, 1000}, {2000, 1000}})));
    add("swapped-size", wide, p4File(blankBitmapFor(wide), "P4\n400 2400\n"));

    const std::vector<uint32_t> tall = {planetWord(7, 4095, 1)};
    add("y-over-4095", tall, p4File(withStars(tall, {{3, 4199}})));

    // Star 975 gets ident 0; two columns after star 974 and at Y 1024 it would be written
    // as a word that reads as the terminator.
    const std::vector<uint32_t> thousand = evenPlanets(1000, 2, 1000);
    std::vector<StarAt> stars;
    for (uint32_t i = 0; i < 1000; ++i)
        stars.push_back({2 * i, i == 975 ? 1024u : 1000u});
    add("star-that-reads-as-terminator", thousand, p4File(withStars(thousand, stars)));
}

// An input that once found a fault, kept in fuzz/regress/TARGET/ under a name that says
// what it caught, and replayed by every build.
struct RegressionInput {
    const char* target;
    std::string name;
    Bytes bytes;
};

// The BMP of headerCaseBitmap() at `bitsPerPixel` bits, beyond any depth read, up to the
// end of its first row: the header is refused before any row is read.
Bytes bmpAtDepth(uint16_t bitsPerPixel)
{
    BmpForm form;
    form.bitsPerPixel = bitsPerPixel;
    form.palette.clear();
    Bytes bytes = bmpFile(headerCaseBitmap(), form);
    bytes.resize(bmpPixelOffset(form) + bmpPixelBytes(headerCaseBitmap(), form) / 400);
    return bytes;
}

std::vector<RegressionInput> regressionInputs()
{
    const std::vector<uint32_t> two = {planetWord(10, 1000, 1), planetWord(20, 1100, 2)};
    // The two planets, then 2000 zero words: planets with Y 0, below the bitmap.
    std::vector<uint32_t> zeroRun = two;
    zeroRun.resize(2002, 0);
    XyLayout odd = layoutOf(two);
    odd.firstHeader = (8 << 10) | 31;
    odd.secondHeader = (7 << 10) | 41;
    // 976 planets in a 400 x 400 map. Stars 0 to 974 fill the first three columns from
    // the bottom up; star 975 gets ident 0, and two columns after star 974, at Y 1024,
    // its record reads as the end of the list.
    const std::vector<uint32_t> stacked = evenPlanets(976, 0, 1000);
    std::vector<StarAt> stars;
    for (uint32_t i = 0; i < 975; ++i)
        stars.push_back({i / 400, 1000 + i % 400});
    stars.push_back({4, 1024});
    XyLayout overFiletype = layoutOf(two);
    overFiletype.firstHeader = (8 << 10) | 4;
    overFiletype.secondHeader = (7 << 10) | 0;
    overFiletype.records.push_back(planetWord(0, 1200, 3));
    const Bytes headerCaseXy = xyOf(headerCasePlanets());
    const Bytes pbm = p4File(modelBitmap(two));
    const Bytes bmp = bmpFile(modelBitmap(two));
    return {
        // A block size's lowest bit is not part of the walk.
        {"fuzz_xy", "odd-block-sizes-walked-one-byte-short", buildXyFile(odd)},
        // 10495 planets 1023 columns apart under Y 4095 make the largest raster that 32
        // bits hold; one more passes 2^32 bytes, which must be refused, not wrapped.
        {"fuzz_xy", "largest-raster-in-32-bits", xyOf(evenPlanets(10495, 1023, 4095))},
        {"fuzz_xy", "raster-past-32-bits-wrapped", xyOf(evenPlanets(10496, 1023, 4095))},
        // One warning line per planet below Y 1000: millions for a damaged list.
        {"fuzz_xy", "zero-records-warned-one-line-each", xyOf(zeroRun)},
        {"fuzz_import", "zero-records-warned-one-line-each", joinImportInput(xyOf(zeroRun), pbm)},
        // A raster cut short was read as undefined bytes instead of refused.
        {"fuzz_import", "p4-raster-cut-short-read-undefined-bytes",
         joinImportInput(xyOf(two), Bytes(pbm.begin(), pbm.end() - 1))},
        // A star stored as the end-of-list word would have cut the list short.
        {"fuzz_import", "star-stored-as-the-terminator",
         joinImportInput(xyOf(stacked), p4File(withStars(stacked, stars)))},
        // The size line's numbers were read with %d, undefined past 32 bits. The header is
        // refused before the raster, which is left out.
        {"fuzz_import", "size-line-width-past-32-bits",
         joinImportInput(headerCaseXy, p4File(Bitmap{}, "P4\n2147483648 400\n"))},
        {"fuzz_import", "size-line-height-of-twenty-digits",
         joinImportInput(headerCaseXy, p4File(Bitmap{}, "P4\n800 40000000000000000000\n"))},
        // Every check of a BMP must be made before the XY file is written, also of a
        // file cut inside its last row.
        {"fuzz_import", "bmp-cut-in-its-last-row",
         joinImportInput(xyOf(two), Bytes(bmp.begin(), bmp.end() - 1))},
        // The tests' BMP writer shifted past 32 bits for the depths beyond 32 bits.
        {"fuzz_import", "bmp-48-bits-shifted-past-32",
         joinImportInput(headerCaseXy, bmpAtDepth(48))},
        {"fuzz_import", "bmp-64-bits-shifted-past-32",
         joinImportInput(headerCaseXy, bmpAtDepth(64))},
        // A list at offset 8 holds the filetype byte in its third record: moving that
        // planet 5 columns made a file the next run refused.
        {"fuzz_import", "planet-list-over-the-filetype-byte",
         joinImportInput(buildXyFile(overFiletype),
                         p4File(bitmapWith(400, 400, {{10, 399}, {30, 299}, {35, 199}})))},
        // A damaged PNG signature was shown through a buffer one byte short.
        {"fuzz_import", "png-signature-of-eight-wrong-bytes-shown-past-its-buffer",
         joinImportInput(headerCaseXy, Bytes{0x89, 'P', 'N', 'G', '\n', 0x1A, '\n', 0, 0, 0})},
        // skydump's PNG ended with an IEND whose CRC was 0: zlib takes a CRC of no data
        // from a null pointer as a request for the initial value.
        {"fuzz_xy", "png-end-chunk-crc-taken-for-zero", xyOf(two)},
        // The journal target compared an empty XY file through the null pointer of an
        // empty vector.
        {"fuzz_journal", "empty-xy-file-compared-through-a-null-pointer",
         joinJournalInput(0, {}, Bytes(64, 'J'))},
    };
}

// The journal target's seeds: universes of a few shapes, each with the journal an import
// of it writes (before it, after it), against the file as the import left it, torn, as
// it was, and changed since; the earlier release's journal of the same; found as a
// trusted file of its own (its checksum and identity made to fit) and in the ways that
// are not to be trusted.
void writeJournalSeeds(SeedWriter& out)
{
    auto frame = [](const Bytes& before, const Bytes& after, uint64_t offset, uint64_t size) {
        return journalBytes({1, 2}, before.size(), offset, size, before.data() + offset,
                            after.data() + offset);
    };
    auto earlier = [](const Bytes& before, uint64_t offset, uint64_t size) {
        // The head, the old bytes and a checksum the target makes fit.
        Bytes journal(EARLIER_HEAD_SIZE + size + JOURNAL_TAIL_SIZE);
        const uint64_t head[] = {offset, size, uint64_t(before.size()),
                                 checksumOf(before.data(), offset)};
        std::memcpy(journal.data(), "SKYJRNL1", 8);
        for (size_t field = 0; field < 4; ++field)
            for (size_t i = 0; i < 8; ++i)
                journal[8 + field * 8 + i] = uint8_t(head[field] >> (8 * i));
        std::copy(before.begin() + ptrdiff_t(offset), before.begin() + ptrdiff_t(offset + size),
                  journal.begin() + EARLIER_HEAD_SIZE);
        return journal;
    };
    const uint8_t trusted = JOURNAL_FLAG_RESEAL | JOURNAL_FLAG_ITS_FILE;
    PlanetSpread small;
    small.count = 12;
    PlanetSpread wide;
    wide.count = 40;
    wide.width = 3000;
    XyLayout overlapping = layoutOf(evenPlanets(5, 10, 1000));
    overlapping.firstHeader = (8 << 10) | 4;
    overlapping.secondHeader = (7 << 10) | 0;
    const std::pair<const char*, XyLayout> shapes[] = {
        {"small", layoutOf(randomPlanets(1, small))},
        {"wide", layoutOf(randomPlanets(2, wide))},
        {"empty", layoutOf({})},
        {"over-the-filetype", overlapping},
    };
    for (const auto& [name, layout] : shapes) {
        XyLayout moved = layout;
        for (uint32_t& word : moved.records)
            word = encodePlanet({decodePlanet(word).xDistance, decodePlanet(word).y + 1, 49});
        XyLayout changed = layout;
        if (!changed.records.empty())
            changed.records.back() ^= 0x400;
        const Bytes before = buildXyFile(layout);
        const Bytes after = buildXyFile(moved);
        const uint32_t first = planetOffset(layout);
        const uint32_t size = uint32_t(layout.records.size() + 1) * RECORD_SIZE;
        Bytes torn = before;
        std::copy(after.begin() + first, after.begin() + first + size / 2, torn.begin() + first);
        const Bytes journal = frame(before, after, first, size);
        const std::string base = std::string("journal-") + name;
        out.write(base + "-torn", joinJournalInput(trusted, torn, journal));
        out.write(base + "-new", joinJournalInput(trusted, after, journal));
        out.write(base + "-old", joinJournalInput(trusted, before, journal));
        out.write(base + "-changed-since",
                  joinJournalInput(trusted, buildXyFile(changed), journal));
        out.write(base + "-another-users",
                  joinJournalInput(trusted | JOURNAL_FLAG_STRANGER, torn, journal));
        out.write(base + "-a-link", joinJournalInput(trusted | 1, torn, journal));
        out.write(base + "-another-file", joinJournalInput(JOURNAL_FLAG_RESEAL, torn, journal));
        out.write(base + "-over-the-whole-file",
                  joinJournalInput(trusted, before,
                                   frame(before, Bytes(before.size(), 'M'), 0, before.size())));
        out.write(base + "-earlier-release",
                  joinJournalInput(trusted, torn, earlier(before, first, size - RECORD_SIZE)));
        out.write(base + "-emptied", joinJournalInput(trusted, after, {}));
    }
}

// Writes the regression inputs into DIR/TARGET/, made if missing, or, with `check`,
// compares them with the files there: each must be there, byte for byte. False on any
// difference.
bool writeOrCheckRegressionInputs(const std::filesystem::path& dir, bool check)
{
    bool ok = true;
    for (const RegressionInput& input : regressionInputs()) {
        std::error_code error; // a folder not made shows as a file not written
        if (!check)
            std::filesystem::create_directories(dir / input.target, error);
        std::string path = (dir / input.target / input.name).string();
        Bytes bytes;
        bool same = readFileBytes(path, bytes) && bytes == input.bytes;
        if (check && !same) {
            std::fprintf(stderr,
                         "make_fuzz_seeds: %s is missing or differs from what this "
                         "program writes (make_fuzz_seeds --regress DIR)\n",
                         path.c_str());
            ok = false;
        } else if (!check && !writeFileBytes(path, input.bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
            ok = false;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    bool regress = argc == 3 && std::string(argv[1]) == "--regress";
    bool check = argc == 3 && std::string(argv[1]) == "--check-regress";
    if (argc != 2 && !regress && !check) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n"
                             "       make_fuzz_seeds --regress|--check-regress DIR\n");
        return 2;
    }
    // The scan's warnings are of no interest here.
    silenceStdout();
    if (regress || check)
        return writeOrCheckRegressionInputs(argv[2], check) ? 0 : 1;
    SeedWriter xyOut{fs::path(argv[1]) / "fuzz_xy"};
    SeedWriter importOut{fs::path(argv[1]) / "fuzz_import"};
    SeedWriter journalOut{fs::path(argv[1]) / "fuzz_journal"};
    std::error_code error;
    for (const SeedWriter* out : {&xyOut, &importOut, &journalOut}) {
        fs::remove_all(out->dir, error);
        if (!fs::create_directories(out->dir, error)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot create %s\n", out->dir.c_str());
            return 1;
        }
    }
    std::vector<std::pair<std::string, Bytes>> xy = xySeeds();
    for (const auto& [name, bytes] : xy)
        xyOut.write(name, bytes);
    writeImportSeeds(importOut, xy);
    writeJournalSeeds(journalOut);
    return xyOut.ok && importOut.ok && journalOut.ok ? 0 : 1;
}
