/*
 * Checks the XY file helpers against worked words and files: header words split into a type and a
 * size, planet words into three bit fields, and the terminator test on a whole word. Test files
 * come from buildXyFile on an XyLayout, sometimes cut short, and go through viewOver to
 * beginsAsXyFile, validateXyFile and checkXyFile. validateXyFile and checkXyFile must reach the
 * same verdict on each file: the first prints its warnings and errors, the second prints nothing
 * and reports the list offset in XyFindings. The list offset is found by walking two blocks with
 * nextBlock, and the expected offsets follow its rounding of odd sizes.
 */
#include "xy_file.h"

#include "xy_fixtures.h"

#include <gtest/gtest.h>

namespace
{

// The type is the word's top six bits and the size its low ten: 0x1FFF is type 7 (0x1FFF >> 10)
// with size 1023 (0x3FF), and 0xFC00 is the largest type, 63.
TEST(BlockHeader, FieldsAndTypeTestOnTheWholeWord)
{
    struct Case {
        BlockHeader word;
        uint32_t type;
        uint32_t size;
    };
    const Case cases[] = {
        {0x2000, 8, 0}, {0x201E, 8, 30}, {0x1FFF, 7, 1023},
        {0x1C00, 7, 0}, {0xFC00, 63, 0}, {0x0002, 0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(blockType(c.word), c.type) << std::hex << c.word;
        EXPECT_EQ(blockSize(c.word), c.size) << std::hex << c.word;
    }
}

// What every file of the game begins with: a first block of type 8 (any size) and the
// magic; shorter or different bytes are not one, whatever follows.
TEST(BeginsAsXyFile, TheFirstBlockTypeAndTheMagic)
{
    using Bytes = std::vector<uint8_t>;
    const Bytes xy = buildXyFile(XyLayout{});
    struct Case {
        const char* name;
        Bytes bytes;
        bool begins;
    };
    // Six bytes are the least that can pass: two of header, then four of magic from offset 2. Read
    // low byte first, 0x1E or 0x3F followed by 0x20 or 0x23 give type 8 under any size, while 0x1C
    // and 0x24 give types 7 and 9.
    const Case cases[] = {
        {"a whole XY file", xy, true},
        {"its first six bytes", Bytes(xy.begin(), xy.begin() + 6), true},
        {"five bytes", Bytes(xy.begin(), xy.begin() + 5), false},
        {"empty", {}, false},
        {"another size of the first block", {0x3F, 0x23, 'J', '3', 'J', '3'}, true},
        {"first block of type 7", {0x1E, 0x1C, 'J', '3', 'J', '3'}, false},
        {"first block of type 9", {0x1E, 0x24, 'J', '3', 'J', '3'}, false},
        {"magic J3J4", {0x1E, 0x20, 'J', '3', 'J', '4'}, false},
        {"magic in lower case", {0x1E, 0x20, 'j', '3', 'j', '3'}, false},
        {"a P4 bitmap", {'P', '4', '\n', '4', '0', '0'}, false},
    };
    // The fixture's first two bytes, read low byte first, must themselves be a type-8 header, or
    // the accepted whole file would not test the type check.
    ASSERT_EQ(blockType(BlockHeader(xy[0] | xy[1] << 8)), 8u);
    for (const Case& c : cases)
        EXPECT_EQ(beginsAsXyFile(viewOver(c.bytes)), c.begins) << c.name;
}

// nextBlock returns the offset plus 2 plus the size with bit 0 cleared, so an odd size puts the
// next block one byte before where the size alone would put it.
TEST(BlockHeader, WalkDropsTheLowestBitOfTheSize)
{
    struct Case {
        uint64_t offset;
        BlockHeader word;
        uint64_t next;
    };
    const Case cases[] = {
        {0, 0x2000, 2},      // empty payload
        {0, 0x201E, 32},     // even size: header plus payload
        {0, 0x201F, 32},     // odd size 31: one byte less than 2 + 31
        {32, 0x1C01, 34},    // size 1 walks as 0
        {100, 0x1FFF, 1124}, // 1023 walks as 1022
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextBlock(c.offset, c.word), c.next) << std::hex << c.word;
}

TEST(PlanetRecord, DecodeAndEncodeTheThreeFields)
{
    struct Case {
        uint32_t word;
        PlanetRecord record;
    };
    // A planet word holds xDistance in bits 0 to 9, y in bits 10 to 21 and ident in bits 22 to 31;
    // 0x000FA000 is 1000 << 10, so it decodes to y 1000. Each case must also encode back to the
    // same word.
    const Case cases[] = {
        {0x00000000, {0, 0, 0}},
        {0x000FA000 | 5, {5, 1000, 0}},
        {0xFFFFFFFF, {1023, 4095, 1023}},
        {uint32_t(49) << 22 | uint32_t(1399) << 10 | 399, {399, 1399, 49}},
        {0x00000002, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        PlanetRecord decoded = decodePlanet(c.word);
        EXPECT_EQ(decoded.xDistance, c.record.xDistance);
        EXPECT_EQ(decoded.y, c.record.y);
        EXPECT_EQ(decoded.ident, c.record.ident);
        EXPECT_EQ(encodePlanet(c.record), c.word);
    }
}

TEST(PlanetRecord, EncodeMasksEachFieldToItsWidth)
{
    // 1024 would carry into y, 4096 into ident, and 1024 out of the word.
    EXPECT_EQ(encodePlanet({1024 + 7, 4096 + 1000, 1024 + 49}), encodePlanet({7, 1000, 49}));
}

TEST(Terminator, ThreeMaskTest)
{
    struct Case {
        uint32_t word;
        bool terminator;
    };
    // A terminator is a word whose low 16 bits are exactly 0x0002 and whose high 16 bits are below
    // 32, so only bits 16 to 20 may be set above the low half.
    const Case cases[] = {
        {0x00000002, true},  {0x001F0002, true}, // high half 31: still below 32
        {0x00200002, false},                     // high half 32
        {0x00000003, false}, {0x00010002, true},
        {0x00000402, false}, // bit 10 set: low half is not 0x0002
        {0x40000002, false}, // ident bits set
        {0xFFFFFFFF, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isTerminator(c.word), c.terminator) << std::hex << c.word;
}

TEST(Terminator, RealRecordsThatLookLikeTheEnd)
{
    // ident 0, xDistance 2 and y a multiple of 64 from 1024 to 1984 end the list.
    for (uint32_t y = 1024; y <= 1984; y += 64)
        EXPECT_TRUE(isTerminator(encodePlanet({2, y, 0}))) << y;
    // Each of these breaks one condition: y 2048 sets bit 21, y 1025 sets bit 10, ident 1 sets bit
    // 22, xDistance 3 changes the low half, and y 1000 is not a multiple of 64.
    const PlanetRecord notEnding[] = {
        {2, 2048, 0}, {2, 1025, 0}, {2, 1024, 1}, {3, 1024, 0}, {2, 1000, 0},
    };
    for (const PlanetRecord& record : notEnding)
        EXPECT_FALSE(isTerminator(encodePlanet(record))) << record.y;
}

TEST(ValidateXyFile, FindsThePlanetListTwoBlocksOn)
{
    struct Case {
        uint16_t first;
        uint16_t second;
        uint32_t start;
    };
    // The list starts after the first block and then the second, each walked by nextBlock: 0x201E
    // gives 2 + 30 and 0x1C28 then 2 + 40, so the list starts at 74.
    const Case cases[] = {
        {0x201E, 0x1C28, 2 + 30 + 2 + 40},
        {0x201F, 0x1C28, 2 + 30 + 2 + 40}, // odd header size: second block one byte early
        {0x201E, 0x1C29, 2 + 30 + 2 + 40}, // odd second size
        {0x2010, 0x1C00, 2 + 16 + 2},
    };
    for (const Case& c : cases) {
        XyLayout layout;
        layout.firstHeader = c.first;
        layout.secondHeader = c.second;
        std::vector<uint8_t> bytes = buildXyFile(layout);
        uint32_t first = 0;
        std::string printed =
            printedBy([&] { EXPECT_EQ(validateXyFile(viewOver(bytes), first), XyCheck::Valid); });
        EXPECT_EQ(printed, "");
        EXPECT_EQ(first, c.start);
    }
}

// One file for validateXyFile and checkXyFile: the built layout, cut to `keep` bytes when that is
// not 0, with the expected verdict and the exact text validateXyFile must print.
struct ValidateCase {
    const char* name;
    XyLayout layout;
    uint32_t keep; // bytes kept from the start, 0 for all
    XyCheck result;
    const char* printed;
};

// Returns the default layout with one change applied; the parameter is a plain function pointer,
// so only lambdas without captures fit.
XyLayout with(void (*change)(XyLayout&))
{
    XyLayout layout;
    change(layout);
    return layout;
}

TEST(ValidateXyFile, ChecksInOrderWithTheirMessages)
{
    // The cases follow the order of the checks on the default layout: first block type at 0, magic
    // at 2, filetype byte at 16, second header at 32. A type mismatch only warns and the checks go
    // on, while a wrong magic ends them before the filetype is read. A short file is judged on the
    // bytes it has, so two magic bytes that are already wrong make a foreign file rather than a
    // cut one.
    const ValidateCase cases[] = {
        {"valid", XyLayout{}, 0, XyCheck::Valid, ""},
        {"first block not type 8", with([](XyLayout& l) { l.firstHeader = 0x241E; }), 0,
         XyCheck::Valid, "Warning: first block is not type 8\n"},
        {"second block not type 7", with([](XyLayout& l) { l.secondHeader = 0x2028; }), 0,
         XyCheck::Valid, "Warning: second block isn't type 7\n"},
        {"both warnings", with([](XyLayout& l) {
             l.firstHeader = 0x001E;
             l.secondHeader = 0x0028;
         }),
         0, XyCheck::Valid,
         "Warning: first block is not type 8\nWarning: second block isn't type 7\n"},
        {"wrong magic", with([](XyLayout& l) { l.magic = "J3J4"; }), 0, XyCheck::NotGameFile,
         "This isn't a zelvar! file. (magic id fail)\n"},
        {"wrong magic after type warning", with([](XyLayout& l) {
             l.firstHeader = 0x0C1E;
             l.magic = "XYZW";
         }),
         0, XyCheck::NotGameFile,
         "Warning: first block is not type 8\nThis isn't a zelvar! file. (magic id fail)\n"},
        {"filetype 2", with([](XyLayout& l) { l.filetype = 2; }), 0, XyCheck::NotXyFile,
         "This isn't an XY file. (filetype = 2)\n"},
        {"filetype 255", with([](XyLayout& l) { l.filetype = 255; }), 0, XyCheck::NotXyFile,
         "This isn't an XY file. (filetype = 255)\n"},
        {"magic checked before filetype", with([](XyLayout& l) {
             l.magic = "j3j3";
             l.filetype = 1;
         }),
         0, XyCheck::NotGameFile, "This isn't a zelvar! file. (magic id fail)\n"},
        {"one byte", XyLayout{}, 1, XyCheck::Truncated,
         "Error: XY file is only 1 bytes long; the first block header at offset 0 is missing\n"},
        {"short file, magic so far right", XyLayout{}, 4, XyCheck::Truncated,
         "Error: XY file is only 4 bytes long; the magic id at offset 2 is missing\n"},
        {"short file, magic already wrong", with([](XyLayout& l) { l.magic = "JX"; }), 4,
         XyCheck::NotGameFile, "This isn't a zelvar! file. (magic id fail)\n"},
        {"short file, type warning first", with([](XyLayout& l) { l.firstHeader = 0x001E; }), 3,
         XyCheck::Truncated,
         "Warning: first block is not type 8\n"
         "Error: XY file is only 3 bytes long; the magic id at offset 2 is missing\n"},
        {"no filetype byte", XyLayout{}, 16, XyCheck::Truncated,
         "Error: XY file is only 16 bytes long; the filetype byte at offset 16 is missing\n"},
        {"half a second header", XyLayout{}, 33, XyCheck::Truncated,
         "Error: XY file is only 33 bytes long; the second block header at offset 32 is "
         "missing\n"},
    };
    for (const ValidateCase& c : cases) {
        std::vector<uint8_t> bytes = buildXyFile(c.layout);
        // A keep of 0 means the whole file, so an empty file cannot be a case in this table.
        if (c.keep != 0)
            bytes.resize(c.keep);
        XyCheck result = XyCheck::Valid;
        // Left alone unless the file is valid.
        uint32_t first = UINT32_MAX;
        std::string printed = printedBy([&] { result = validateXyFile(viewOver(bytes), first); });
        EXPECT_EQ(result, c.result) << c.name;
        // The same checks, silent.
        XyFindings found{};
        std::string silent = printedBy([&] { checkXyFile(viewOver(bytes), found); });
        EXPECT_EQ(silent, "") << c.name;
        EXPECT_EQ(found.check, c.result) << c.name;
        // listStart is compared only on a valid file; on any other verdict the test does not look
        // at it.
        if (found.check == XyCheck::Valid) {
            EXPECT_EQ(found.listStart, planetOffset(c.layout)) << c.name;
        }
        EXPECT_EQ(printed, c.printed) << c.name;
        // `first` must hold the list offset on a valid file and still be UINT32_MAX on any other,
        // so a refused file never hands back an offset.
        EXPECT_EQ(first, c.result == XyCheck::Valid ? planetOffset(c.layout) : UINT32_MAX)
            << c.name;
    }
}

TEST(ValidateXyFile, OddHeaderSizeFindsTheSecondBlockOneByteEarly)
{
    // Size 31: the second block is at 2 + 31 - 1 = 32. Had the walk used 33, it would
    // find the pattern bytes there and warn about the type.
    XyLayout layout;
    layout.firstHeader = 0x201F;
    std::vector<uint8_t> bytes = buildXyFile(layout);
    // The fixture puts the real second header at 32, low byte first, so a silent validation below
    // shows that the walk reached it and not the bytes at 33.
    ASSERT_EQ(bytes[32] | bytes[33] << 8, layout.secondHeader);
    uint32_t first = 0;
    std::string printed =
        printedBy([&] { EXPECT_EQ(validateXyFile(viewOver(bytes), first), XyCheck::Valid); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(first, 32u + 2 + 40);
}

} // namespace
