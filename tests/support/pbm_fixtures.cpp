/*
 * Models how planet records become a bitmap and how the stars in a bitmap become records again,
 * and lists the fixed cases tests compare against. A record word holds the X distance in bits 0 to
 * 9, Y in bits 10 to 21 and the ident in bits 22 to 31. Columns are running sums of the distances.
 * modelBitmap draws records, and modelPlacement writes stars back in the order modelStars scans
 * them. drawCases, headerCases and placementCases give fixed inputs with their expected output,
 * while randomPlanetLists and editRandomly produce random ones.
 */
#include "pbm_fixtures.h"

#include <algorithm>
#include <cstdio>

// For example, the word 5 | 1100 << 10 | 7 << 22 gives an xDistance of 5, a y of 1100 and an ident
// of 7. The field maxima are 1023, 4095 and 1023.
Fields fieldsOf(uint32_t word)
{
    return Fields{word & 0x3FF, (word >> 10) & 0xFFF, word >> 22};
}

// The width is the final running column rounded down to a multiple of 400, plus 400, so it is
// always larger than the column. Only Ys of 1000 and above raise the height. For example,
// headerCasePlanets sums to column 450 and reaches Y 1300, giving 450/400*400+400 = 800 by
// 300/400*400+400 = 400.
Bitmap blankBitmapFor(const std::vector<uint32_t>& records)
{
    uint64_t column = 0;
    uint32_t highest = 0;
    for (uint32_t word : records) {
        column += fieldsOf(word).xDistance;
        uint32_t y = fieldsOf(word).y;
        if (y >= 1000 && y - 1000 > highest)
            highest = y - 1000;
    }
    return blankBitmap(uint32_t(column / 400 * 400 + 400), highest / 400 * 400 + 400);
}

Bitmap randomBitmap(uint32_t width, uint32_t height, uint64_t seed)
{
    Bitmap bitmap = blankBitmap(width, height);
    std::mt19937_64 random(seed);
    // About 2% of the pixels turn black, and the same seed gives the same bitmap from the same
    // standard library.
    std::bernoulli_distribution black(0.02);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t column = 0; column < width; ++column)
            if (black(random))
                setPixel(bitmap, column, row);
    return bitmap;
}

// Two records on the same pixel leave a single black pixel, because setting a pixel twice changes
// nothing.
Bitmap modelBitmap(const std::vector<uint32_t>& records)
{
    Bitmap bitmap = blankBitmapFor(records);
    uint32_t column = 0;
    for (uint32_t word : records) {
        column += fieldsOf(word).xDistance;
        // Below Y 1000 a planet has no row; its distance still counts.
        if (fieldsOf(word).y >= 1000)
            setPixel(bitmap, column, rowOfY(bitmap, fieldsOf(word).y));
    }
    return bitmap;
}

const std::vector<DrawCase>& drawCases()
{
    // Each case holds a name, the records, the expected width and height, the black pixels as
    // column and row from the top, and the expected warning text. For example, Y 1234 in a 400-row
    // map is 234 rows up from the bottom, which is row 399 - 234 = 165; Y 4095 in 3200 rows gives
    // 3199 - 3095 = 104.
    static const std::vector<DrawCase> cases = {
        {"no planets", {}, 400, 400, {}, ""},
        {"first distance 0 is column 0, y 1000 the bottom row",
         {planetWord(0, 1000, 7)},
         400,
         400,
         {{0, 399}},
         ""},
        {"last byte of the top row", {planetWord(399, 1399, 1)}, 400, 400, {{399, 0}}, ""},
        {"running column, y from the bottom",
         {planetWord(5, 1000, 1), planetWord(10, 1001, 2), planetWord(0, 1399, 3)},
         400,
         400,
         {{15, 0}, {15, 398}, {5, 399}},
         ""},
        {"xSum 700, every y 1000",
         {planetWord(300, 1000, 1), planetWord(400, 1000, 2)},
         800,
         400,
         {{300, 399}, {700, 399}},
         ""},
        {"two planets on one pixel",
         {planetWord(9, 1234, 1), planetWord(0, 1234, 2)},
         400,
         400,
         {{9, 165}},
         ""},
        // The first record has no row; its distance still moves the second along.
        {"y below 1000 is not drawn",
         {planetWord(100, 999, 1), planetWord(50, 1000, 2)},
         400,
         400,
         {{150, 399}},
         "Warning: planet 0 has Y 999, below 1000, so it has no pixel in the bitmap\n"},
        {"highest y 4095 in a 3200-row map", {planetWord(1, 4095, 1)}, 400, 3200, {{1, 104}}, ""},
        // The ident field plays no part in the drawing.
        {"ident ignored", {planetWord(8, 1010, 1023)}, 400, 400, {{8, 389}}, ""},
    };
    return cases;
}

std::vector<uint32_t> recordsIn(const std::vector<uint8_t>& xy, const XyLayout& layout)
{
    std::vector<uint32_t> words;
    // The records are read from planetOffset onward, four bytes each, least significant byte
    // first. xy.at throws when the file ends before layout.records.size() words have been read.
    size_t offset = planetOffset(layout);
    for (size_t i = 0; i < layout.records.size(); ++i, offset += 4) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b)
            word |= uint32_t(xy.at(offset + b)) << (8 * b);
        words.push_back(word);
    }
    return words;
}

namespace
{

// Ident 0, X distance 2 and a Y that is a multiple of 64 below 2048: the word reads as
// the end of the planet list.
bool looksLikeEndOfList(uint32_t xDistance, uint32_t y, uint32_t ident)
{
    // With ident 0 and distance 2, such a Y gives a word equal to 2 plus a multiple of 65536 that
    // is below 2^21. For example, Y 1024 makes the word 0x00100002.
    return ident == 0 && xDistance == 2 && y % 64 == 0 && y < 2048;
}

} // namespace

std::vector<StarPixel> modelStars(const Bitmap& bitmap)
{
    std::vector<StarPixel> stars;
    // The scan runs column by column from the left, and bottom up within each column. This order
    // decides which record each star overwrites: column 5 holding Ys 1300, 1100 and 1200 yields
    // them as 1100, 1200 and 1300.
    for (uint32_t j = 0; j < bitmap.geometry.width; ++j)
        for (uint32_t k = 0; k < bitmap.geometry.height; ++k)
            if (pixelAt(bitmap, j, bitmap.geometry.height - 1 - k))
                stars.push_back(StarPixel{j, k});
    return stars;
}

// Star i overwrites record i for the first min(stars, records) records; later records keep their
// words, and surplus stars are ignored. X and Y are clamped, and only the first ten clamps of each
// kind print their own line, while the rest are counted. A star shaped like the end of the list
// discards every change and returns before any summary, though warnings already printed stay.
PlacementOutcome modelPlacement(const Bitmap& bitmap, const std::vector<uint32_t>& records)
{
    PlacementOutcome outcome;
    outcome.records = records;
    const std::vector<StarPixel> stars = modelStars(bitmap);
    const size_t written = std::min(stars.size(), records.size());
    uint32_t lastColumn = 0;
    size_t xTruncated = 0;
    size_t yTruncated = 0;
    for (size_t i = 0; i < written; ++i) {
        const StarPixel star = stars[i];
        uint32_t xDistance = star.column - lastColumn;
        if (xDistance > 1023) {
            if (++xTruncated <= 10)
                outcome.printed += "Warning: X distance exceeds 1023, truncating!\n";
            xDistance = 1023;
        }
        // The true column is kept, not the clamped distance, so one truncation does not shift
        // later stars. For example, stars at columns 1100 and 1150 give distances of 1023 and 50.
        lastColumn = star.column;
        uint32_t y = 1000 + star.rowFromBottom;
        if (y > 4095) {
            if (++yTruncated <= 10)
                outcome.printed += "Warning: Y co-ordinate exceeds 4095, truncating\n";
            y = 4095;
        }
        // Star 0 gets ident 49, so star 975 is the first star whose ident wraps to 0, since (975 +
        // 49) % 1024 = 0.
        uint32_t ident = uint32_t((i + 49) % 1024);
        if (looksLikeEndOfList(xDistance, y, ident)) {
            outcome.printed += "Error: star " + std::to_string(i) +
                               " would be stored as the end of the planet list (X distance 2, "
                               "Y " +
                               std::to_string(y) + ", ident 0); move its pixel (column " +
                               std::to_string(star.column) + ", row " +
                               std::to_string(bitmap.geometry.height - 1 - star.rowFromBottom) +
                               " from the top)\n";
            outcome.records = records;
            outcome.refused = true;
            return outcome;
        }
        outcome.records[i] = planetWord(xDistance, y, ident);
    }
    if (xTruncated > 10)
        outcome.printed += "Warning: " + std::to_string(xTruncated - 10) +
                           " more stars have an X distance above 1023, each truncated to 1023\n";
    if (yTruncated > 10)
        outcome.printed += "Warning: " + std::to_string(yTruncated - 10) +
                           " more stars have a Y above 4095, each truncated to 4095\n";
    // The count comparison comes after the truncation tallies, so the summary order is X, then Y,
    // then too few or too many, then the updated count.
    if (stars.size() < records.size())
        outcome.printed += "Warning: too few stars in bitmap, game may error.\n";
    else if (stars.size() > records.size())
        outcome.printed += "Warning: too many stars in bitmap, some ignored.\n";
    outcome.printed += std::to_string(written) + " of " + std::to_string(records.size()) +
                       " star positions updated\n";
    return outcome;
}

std::vector<uint32_t> headerCasePlanets()
{
    // Rightmost column 450 and highest Y 1300: 800 x 400, a bitmap that is not square.
    return {planetWord(10, 1100, 1), planetWord(440, 1300, 2)};
}

Bitmap headerCaseBitmap()
{
    // These pixels lie away from the planets' own positions: Y 1050 is row 349 from the top in
    // this 400-row map.
    Bitmap bitmap = blankBitmap(800, 400);
    setPixel(bitmap, 20, rowOfY(bitmap, 1050));
    setPixel(bitmap, 700, rowOfY(bitmap, 1389)); // row 10 from the top
    return bitmap;
}

const std::vector<HeaderCase>& headerCases()
{
    // These two message strings are copied into the static table only on the first call.
    const std::string invalid = "Error: invalid PBM header\n";
    const std::string notP4 = "Error: not a PBM(4) file\n";
    // The string is 255 bytes long and has no line end, so whatever follows it in a header joins
    // its line.
    const std::string longComment = "#" + std::string(254, 'x'); // one full line read
    // Each case holds a name, the text after the magic-and-size header is built from,
    // rasterChange, the expected status and the printed message. The raster of an 800 x 400 map is
    // 800 / 8 * 400 = 40000 bytes, so -40000 removes all of it and -1 leaves 39999.
    static const std::vector<HeaderCase> cases = {
        {"magic, two comments, size", "P4\n# one\n# two\n800 400\n", 0, BitmapStatus::Ok, ""},
        {"an image editor's comment",
         "P4\n# Created by GIMP version 2.10.34 PNM plug-in\n800 400\n", 0, BitmapStatus::Ok, ""},
        {"CRLF line ends", "P4\r\n# comment\r\n800 400\r\n", 0, BitmapStatus::Ok, ""},
        {"an image editor's comment, saved on Windows",
         "P4\r\n# Created by GIMP version 2.10.34 PNM plug-in\r\n800 400\r\n", 0, BitmapStatus::Ok,
         ""},
        {"rest of the magic line ignored", "P4 is the raw form\n800 400\n", 0, BitmapStatus::Ok,
         ""},
        {"white space, signs and zeros", "P4\n \t+0800\t +400 and more text\n", 0, BitmapStatus::Ok,
         ""},
        {"bytes after the raster ignored", "P4\n800 400\n", 100, BitmapStatus::Ok, ""},
        {"comment of exactly 255 bytes", "P4\n#" + std::string(253, 'x') + "\n800 400\n", 0,
         BitmapStatus::Ok, ""},
        {"long comment, second piece two integers", "P4\n" + longComment + "800 400\n", 0,
         BitmapStatus::Ok, ""},
        {"size line longer than a line read", "P4\n800 400" + std::string(300, ' ') + "\n", 0,
         BitmapStatus::Ok, ""},
        {"long comment, second piece text", "P4\n" + longComment + "more words\n800 400\n", 0,
         BitmapStatus::BadSizeLine, invalid},
        {"comment of 256 bytes leaves an empty line", "P4\n" + longComment + "\n800 400\n", 0,
         BitmapStatus::BadSizeLine, invalid},
        {"magic and size on one line", "P4 800 400\n", 0, BitmapStatus::BadSizeLine, invalid},
        {"width and height on separate lines", "P4\n800\n400\n", 0, BitmapStatus::BadSizeLine,
         invalid},
        {"indented comment", "P4\n # note\n800 400\n", 0, BitmapStatus::BadSizeLine, invalid},
        {"empty line", "P4\n\n800 400\n", 0, BitmapStatus::BadSizeLine, invalid},
        {"sign without digits", "P4\n800 -\n", 0, BitmapStatus::BadSizeLine, invalid},
        {"only comments", "P4\n# no size\n", -40000, BitmapStatus::NoSizeLine, invalid},
        {"magic alone", "P4", -40000, BitmapStatus::NoSizeLine, invalid},
        {"width beyond 32 bits", "P4\n2147483648 400\n", 0, BitmapStatus::SizeOutOfRange, invalid},
        {"height below 32 bits", "P4\n800 -2147483649\n", 0, BitmapStatus::SizeOutOfRange, invalid},
        {"twenty digits", "P4\n800 40000000000000000000\n", 0, BitmapStatus::SizeOutOfRange,
         invalid},
        {"width and height swapped", "P4\n400 800\n", 0, BitmapStatus::WrongSize,
         "Error: pbm file is wrong size (expected 800x400, got 400x800)\n"},
        {"largest and smallest numbers", "P4\n2147483647 -2147483648\n", 0, BitmapStatus::WrongSize,
         "Error: pbm file is wrong size (expected 800x400, got 2147483647x-2147483648)\n"},
        {"negative width", "P4\n-800 400\n", 0, BitmapStatus::WrongSize,
         "Error: pbm file is wrong size (expected 800x400, got -800x400)\n"},
        {"plain PBM", "P1\n800 400\n", 0, BitmapStatus::NotP4, notP4},
        {"lower-case magic", "p4\n800 400\n", 0, BitmapStatus::NotP4, notP4},
        {"empty file", "", -40000, BitmapStatus::NotP4, notP4},
        {"truncated raster", "P4\n800 400\n", -1, BitmapStatus::ShortRaster,
         "Error: pbm raster is too short (expected 40000 bytes, got 39999)\n"},
        {"no raster at all", "P4\n800 400", -40000, BitmapStatus::ShortRaster,
         "Error: pbm raster is too short (expected 40000 bytes, got 0)\n"},
    };
    return cases;
}

std::vector<uint8_t> headerCaseFile(const HeaderCase& c)
{
    std::vector<uint8_t> bytes = p4File(headerCaseBitmap(), c.header);
    // A negative change cuts bytes from the end of the file, so "P4" less 40000 bytes leaves only
    // "P4". A positive change appends that many 0xFF bytes after the raster.
    if (c.rasterChange < 0)
        bytes.resize(bytes.size() - size_t(-c.rasterChange));
    else
        bytes.insert(bytes.end(), size_t(c.rasterChange), 0xFF);
    return bytes;
}

Bitmap withStars(const std::vector<uint32_t>& records, const std::vector<StarAt>& stars)
{
    // The bitmap's size comes from the records, while the stars are given by column and Y.
    Bitmap bitmap = blankBitmapFor(records);
    for (const StarAt& star : stars)
        setPixel(bitmap, star.column, rowOfY(bitmap, star.y));
    return bitmap;
}

namespace
{

// 13 stars 1030 columns apart, the first 11 above Y 4095: 13 X distances and 11 Ys
// truncated. The first ten of each kind are warned about star by star, X before Y, and
// the rest are counted, X first, before the summary.
PlacementCase manyTruncations()
{
    PlacementCase c;
    c.name = "thirteen X distances and eleven Ys truncated";
    for (uint32_t k = 0; k < 13; ++k) {
        // Every record starts at 1023 and 4095. The stars, 1030 columns apart, produce a distance
        // of 1030 each time, which is clamped to 1023. The records sum to column 13299, so the map
        // is 13600 wide, and Y 4095 makes it 3200 rows tall, which holds Y 4110.
        c.records.push_back(planetWord(1023, 4095, k));
        uint32_t y = k < 11 ? 4100 + k : 2000;
        c.stars.push_back({1030 * (k + 1), y});
        c.expected.push_back(planetWord(1023, std::min(y, 4095u), 49 + k));
        // Only stars 0 to 9 print their own lines. Star 10 exceeds both limits, but it falls into
        // the counted remainder: 3 for X and 1 for Y.
        if (k < 10)
            c.printed += "Warning: X distance exceeds 1023, truncating!\n"
                         "Warning: Y co-ordinate exceeds 4095, truncating\n";
    }
    c.printed += "Warning: 3 more stars have an X distance above 1023, each truncated to 1023\n"
                 "Warning: 1 more stars have a Y above 4095, each truncated to 4095\n"
                 "13 of 13 star positions updated\n";
    return c;
}

} // namespace

const std::vector<PlacementCase>& placementCases()
{
    // Each case holds a name, the records, the stars as column and Y, the expected records and the
    // printed text. In the first case, column 5 scanned bottom up gives Ys 1100, 1200 and 1300,
    // with distances 5, 0, 0 and then 3 to column 8. The end-of-list case has a distance of 2 and
    // Y 1024, but its ident is 50, so nothing is refused.
    static const std::vector<PlacementCase> cases = {
        {"one column listed out of order",
         {planetWord(5, 1300, 7), planetWord(0, 1100, 8), planetWord(0, 1200, 9),
          planetWord(3, 1050, 10)},
         {{5, 1300}, {5, 1100}, {5, 1200}, {8, 1050}},
         {planetWord(5, 1100, 49), planetWord(0, 1200, 50), planetWord(0, 1300, 51),
          planetWord(3, 1050, 52)},
         "4 of 4 star positions updated\n"},
        {"several stars in one column",
         {planetWord(3, 1100, 1), planetWord(9, 1100, 2), planetWord(9, 1100, 3)},
         {{12, 1350}, {12, 1000}, {12, 1300}},
         {planetWord(12, 1000, 49), planetWord(0, 1300, 50), planetWord(0, 1350, 51)},
         "3 of 3 star positions updated\n"},
        {"all white",
         {planetWord(10, 1100, 1), planetWord(20, 1200, 2), planetWord(30, 1300, 3)},
         {},
         {planetWord(10, 1100, 1), planetWord(20, 1200, 2), planetWord(30, 1300, 3)},
         "Warning: too few stars in bitmap, game may error.\n0 of 3 star positions updated\n"},
        {"too few: the rest keep their bytes",
         {planetWord(10, 1100, 1), planetWord(20, 1200, 2), planetWord(30, 1300, 3)},
         {{100, 1250}},
         {planetWord(100, 1250, 49), planetWord(20, 1200, 2), planetWord(30, 1300, 3)},
         "Warning: too few stars in bitmap, game may error.\n1 of 3 star positions updated\n"},
        {"empty list, blank bitmap", {}, {}, {}, "0 of 0 star positions updated\n"},
        {"empty list, stars in the bitmap",
         {},
         {{0, 1000}, {399, 1399}},
         {},
         "Warning: too many stars in bitmap, some ignored.\n0 of 0 star positions updated\n"},
        {"two surplus pixels",
         {planetWord(10, 1100, 1), planetWord(20, 1200, 2), planetWord(30, 1300, 3)},
         {{10, 1100}, {30, 1200}, {60, 1300}, {61, 1000}, {399, 1399}},
         {planetWord(10, 1100, 49), planetWord(20, 1200, 50), planetWord(30, 1300, 51)},
         "Warning: too many stars in bitmap, some ignored.\n3 of 3 star positions updated\n"},
        {"first star more than 1023 columns from the left",
         {planetWord(1023, 1000, 1), planetWord(77, 1000, 2), planetWord(50, 1000, 3)},
         {{1100, 1000}, {1150, 1200}, {1150, 1300}},
         {planetWord(1023, 1000, 49), planetWord(50, 1200, 50), planetWord(0, 1300, 51)},
         "Warning: X distance exceeds 1023, truncating!\n3 of 3 star positions updated\n"},
        {"star above Y 4095 in a 3200-row bitmap",
         {planetWord(10, 4095, 1), planetWord(5, 1200, 2)},
         {{10, 4150}, {15, 1200}},
         {planetWord(10, 4095, 49), planetWord(5, 1200, 50)},
         "Warning: Y co-ordinate exceeds 4095, truncating\n2 of 2 star positions updated\n"},
        {"both truncations on one star, X first",
         {planetWord(1023, 4095, 1), planetWord(77, 4095, 2)},
         {{1100, 4199}, {1101, 1000}},
         {planetWord(1023, 4095, 49), planetWord(1, 1000, 50)},
         "Warning: X distance exceeds 1023, truncating!\n"
         "Warning: Y co-ordinate exceeds 4095, truncating\n2 of 2 star positions updated\n"},
        {"end-of-list shape with an ident other than 0",
         {planetWord(5, 1100, 1), planetWord(2, 1024, 2)},
         {{5, 1100}, {7, 1024}},
         {planetWord(5, 1100, 49), planetWord(2, 1024, 50)},
         "2 of 2 star positions updated\n"},
        manyTruncations(),
    };
    return cases;
}

std::vector<uint32_t> planetsEndingWith(uint32_t distance, uint32_t y)
{
    PlanetSpread spread;
    spread.count = 975;
    spread.width = 1500;
    spread.yMax = 1999;
    std::vector<uint32_t> records = randomPlanets(11, spread);
    // The appended record sits at index 975, the index whose star modelPlacement gives ident 0.
    records.push_back(planetWord(distance, y, 7));
    return records;
}

std::vector<std::vector<uint32_t>> randomPlanetLists(uint64_t firstSeed, uint64_t seeds)
{
    const PlanetSpread spreads[] = {
        {40, 800, 0, 0, 1000, 1799},  // scattered
        {300, 399, 0, 0, 1000, 1399}, // crowded into one 400 x 400 square
        {12, 0, 0, 1023, 1000, 1399}, // far apart, up to the largest distance
        {200, 0, 0, 3, 1000, 1100},   // many stars per column
        {1, 400, 0, 0, 1000, 1000},   // a single planet on the bottom row
        {60, 400, 0, 0, 3000, 4095},  // high up, in a 3200-row bitmap
    };
    std::vector<std::vector<uint32_t>> lists;
    // The lists come seed by seed, six per seed, in the order of spreads, so there are 6 * seeds
    // lists in total.
    for (uint64_t seed = firstSeed; seed < firstSeed + seeds; ++seed)
        for (const PlanetSpread& spread : spreads)
            lists.push_back(randomPlanets(seed, spread));
    return lists;
}

void editRandomly(Bitmap& bitmap, std::mt19937_64& random)
{
    // below(n) draws evenly from 0 to n - 1.
    auto below = [&random](size_t limit) {
        return uint32_t(std::uniform_int_distribution<size_t>(0, limit - 1)(random));
    };
    const std::vector<StarPixel> stars = modelStars(bitmap);
    // Between zero and four pixels are cleared, each picked from the star list taken before the
    // edit, so the same star can be picked again. Each cleared star may be placed again at random,
    // with even odds.
    for (uint32_t i = below(5); i > 0 && !stars.empty(); --i) {
        StarPixel star = stars[below(stars.size())];
        clearPixel(bitmap, star.column, bitmap.geometry.height - 1 - star.rowFromBottom);
        if (below(2) == 1) // moved rather than removed
            setPixel(bitmap, below(bitmap.geometry.width), below(bitmap.geometry.height));
    }
    // Then between zero and three black pixels are added anywhere in the bitmap.
    for (uint32_t i = below(4); i > 0; --i)
        setPixel(bitmap, below(bitmap.geometry.width), below(bitmap.geometry.height));
}
