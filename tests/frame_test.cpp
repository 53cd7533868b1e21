// Both programs from the outside: arguments, the banner, validation and the scan, up to
// the body (an XY file that cannot be opened or read is a row of the fault table). Every
// run checks the exact output, the exit status, that nothing went to standard error,
// and that the XY file is byte-identical afterwards.
#include "bmp_fixtures.h"
#include "png_fixtures.h"
#include "tool_frame.h"
#include "xy_file.h"
#include "xy_fixtures.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const Tool BOTH[] = {Tool::Skydump, Tool::Skyload};

const char* nameOf(Tool tool)
{
    return tool == Tool::Skydump ? "skydump" : "skyload";
}

void expectRun(const ToolRun& run, int status, const std::string& out, const std::string& what)
{
    EXPECT_EQ(run.status, status) << what;
    EXPECT_EQ(run.out, out) << what;
    EXPECT_EQ(run.err, "") << what;
}

TEST(Frame, TooFewArgumentsPrintUsageWithTheProgramName)
{
    for (Tool tool : BOTH) {
        std::string usage = screen(invokedName(tool) + " <filename.xy> <filename.pbm>\n");
        expectRun(runTool(tool, {}), 1, bannerOf(tool) + usage, nameOf(tool));
        expectRun(runTool(tool, {"only-one.xy"}), 1, bannerOf(tool) + usage, nameOf(tool));
    }
}

TEST(Frame, EmptyArgumentVectorUsesTheToolsOwnName)
{
    if (underEmulator())
        GTEST_SKIP() << "an empty argument vector cannot be passed through the emulator";
    for (Tool tool : BOTH) {
        RunOptions options;
        options.emptyArgv = true;
        std::string usage = std::string(nameOf(tool)) + " <filename.xy> <filename.pbm>\n";
        expectRun(runTool(tool, {}, options), 1, bannerOf(tool) + usage, nameOf(tool));
    }
}

// The help each program prints after its usage lines.
std::string helpOf(Tool tool)
{
    std::string self = invokedName(tool);
    if (tool == Tool::Skydump)
        return self + " <filename.xy> <filename.pbm>\n"
                      "Writes the planets of the XY file, the game's universe file, as the\n"
                      "black pixels of a black-and-white bitmap, which any bitmap editor\n"
                      "can change; skyload reads it back.\n"
                      "Writes a raw PBM (P4), or a BMP or a PNG when the bitmap's name ends\n"
                      "in .bmp or .png.\n"
                      "The manual: man skydump (on Windows: README.txt, from the zip).\n";
    return self + " <filename.xy> <filename.pbm>\n" + self +
           " --undo <filename.xy>\n"
           "Writes the black pixels of the bitmap into the XY file, in place, as\n"
           "the planets' new positions; keep a copy of the XY file.\n"
           "Reads a raw PBM (P4), a BMP or a PNG, whatever the bitmap's name.\n"
           "--undo puts back the planet list that the last import replaced; a\n"
           "second --undo redoes that import.\n"
           "The manual: man skyload (on Windows: README.txt, from the zip).\n";
}

// --help, -h or /? as the only argument prints the help, --version the banner and the
// Compiled line, on standard output, with status 0. Any other argument list is read as
// files, as it always was: one argument gets the usage line, two or more are the XY file
// and the bitmap.
TEST(Frame, HelpAndVersionAreTheOnlyOptions)
{
    enum class Shown { Help, Version, Usage, CantOpen };
    struct OptionCase {
        std::vector<std::string> args;
        Shown shown;
    };
    const OptionCase cases[] = {
        {{"--help"}, Shown::Help},
        {{"-h"}, Shown::Help},
        {{"/?"}, Shown::Help},
        {{"--version"}, Shown::Version},
        {{"-H"}, Shown::Usage},
        {{"--HELP"}, Shown::Usage},
        {{"/h"}, Shown::Usage},
        {{"-?"}, Shown::Usage},
        {{"-help"}, Shown::Usage},
        {{"-v"}, Shown::Usage},
        {{"--help", "x"}, Shown::CantOpen},
        {{"-h", "x"}, Shown::CantOpen},
        {{"/?", "x"}, Shown::CantOpen},
        {{"--version", "--help"}, Shown::CantOpen},
    };
    for (Tool tool : BOTH) {
        for (const OptionCase& option : cases) {
            std::string what = std::string(nameOf(tool)) + " " + option.args[0];
            std::string usage = screen(invokedName(tool) + " <filename.xy> <filename.pbm>\n");
            switch (option.shown) {
            case Shown::Help:
                expectRun(runTool(tool, option.args), 0, screen(helpOf(tool)), what);
                break;
            case Shown::Version:
                expectRun(runTool(tool, option.args), 0, bannerOf(tool), what);
                break;
            case Shown::Usage:
                expectRun(runTool(tool, option.args), 1, bannerOf(tool) + usage, what);
                break;
            case Shown::CantOpen:
                expectRun(runTool(tool, option.args), 2,
                          bannerOf(tool) + screen("Can't open file: " + option.args[0] + "\n"),
                          what);
                break;
            }
        }
    }
}

// The help fits a terminal of 80 columns when the program is started by its plain name.
TEST(Frame, HelpLinesFitEightyColumns)
{
    for (Tool tool : BOTH) {
        std::string help = runTool(tool, {"--help"}).out;
        help.erase(std::remove(help.begin(), help.end(), '\r'), help.end());
        std::string self = invokedName(tool);
        ASSERT_FALSE(help.empty()) << nameOf(tool);
        size_t start = 0;
        while (start < help.size()) {
            size_t end = help.find('\n', start);
            std::string line = help.substr(start, end - start);
            if (line.rfind(self, 0) == 0)
                line = std::string(nameOf(tool)) + line.substr(self.size());
            EXPECT_LE(line.size(), 80u) << line;
            start = end + 1;
        }
    }
}

// An option whose only work is to print fails when the printing fails.
TEST(Frame, HelpThatCannotBeWrittenFails)
{
    if (underEmulator())
        GTEST_SKIP() << "standard output cannot be made a full device for the emulator's program";
    for (Tool tool : BOTH) {
        RunOptions options;
        options.stdoutFull = true;
        ToolRun run = runTool(tool, {"--help"}, options);
        EXPECT_EQ(run.status, 1) << nameOf(tool);
        EXPECT_EQ(run.err, "Error: the messages could not be written to standard output; the run "
                           "failed with status 1.\n")
            << nameOf(tool);
    }
}

// The second line each program prints, as it prints it: "Compiled " and the build's time
// stamp in the 24 characters of "Fri Sep 18 09:35:14 1998".
TEST(Frame, CompiledLineIsATwentyFourCharacterTimeStamp)
{
    const std::string days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const std::string months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (Tool tool : BOTH) {
        ToolRun run = runTool(tool, {});
        size_t start = run.out.find('\n') + 1;
        std::string line = run.out.substr(start, run.out.find('\n', start) - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ASSERT_EQ(line.rfind("Compiled ", 0), 0u) << nameOf(tool) << ": " << run.out;
        std::string stamp = line.substr(9);
        ASSERT_EQ(stamp.size(), 24u) << nameOf(tool) << ": " << stamp;
        EXPECT_EQ(std::count(days, days + 7, stamp.substr(0, 3)), 1) << stamp;
        EXPECT_EQ(std::count(months, months + 12, stamp.substr(4, 3)), 1) << stamp;
        // Spaces, colons and digits in their places; the day of the month may be " 8".
        const std::string shape = "___ ___ ## ##:##:## ####";
        for (size_t i = 8; i < shape.size(); ++i) {
            bool digit = stamp[i] >= '0' && stamp[i] <= '9';
            if (shape[i] == '#')
                EXPECT_TRUE(digit || (i == 8 && stamp[i] == ' ')) << stamp << " at " << i;
            else
                EXPECT_EQ(stamp[i], shape[i]) << stamp << " at " << i;
        }
        EXPECT_EQ(stamp[3], ' ') << stamp;
        EXPECT_EQ(stamp[7], ' ') << stamp;
    }
}

struct FrameCase {
    const char* name;
    XyLayout layout;
    int status;
    const char* out; // after the banner
};

XyLayout layoutWith(std::vector<uint32_t> records, uint16_t first = (8 << 10) | 30,
                    uint16_t second = (7 << 10) | 40, const char* magic = "J3J3",
                    uint8_t filetype = 0)
{
    XyLayout layout;
    layout.records = std::move(records);
    layout.firstHeader = first;
    layout.secondHeader = second;
    layout.magic = magic;
    layout.filetype = filetype;
    return layout;
}

TEST(Frame, ValidationAndScanOfWholeFiles)
{
    const std::vector<uint32_t> three = {planetWord(10, 1000, 1), planetWord(20, 1100, 2),
                                         planetWord(0, 1200, 3)};
    const FrameCase cases[] = {
        {"three planets", layoutWith(three), 0, "3 planets detected\n"},
        {"zero planets", layoutWith({}), 0, "0 planets detected\n"},
        {"odd header size", layoutWith(three, (8 << 10) | 31), 0, "3 planets detected\n"},
        {"odd second size", layoutWith(three, (8 << 10) | 30, (7 << 10) | 41), 0,
         "3 planets detected\n"},
        {"first block not type 8", layoutWith(three, (9 << 10) | 30), 0,
         "Warning: first block is not type 8\n3 planets detected\n"},
        {"second block not type 7", layoutWith(three, (8 << 10) | 30, (6 << 10) | 40), 0,
         "Warning: second block isn't type 7\n3 planets detected\n"},
        {"wrong magic", layoutWith(three, (8 << 10) | 30, (7 << 10) | 40, "J3J2"), 4,
         "This isn't a zelvar! file. (magic id fail)\n"},
        {"filetype not 0", layoutWith(three, (8 << 10) | 30, (7 << 10) | 40, "J3J3", 2), 4,
         "This isn't an XY file. (filetype = 2)\n"},
        {"y below 1000", layoutWith({planetWord(5, 1200, 1), planetWord(5, 998, 2)}), 0,
         "Warning: planet 1 has Y 998, below 1000, so it has no pixel in the bitmap\n"
         "2 planets detected\n"},
    };
    TempDir dir;
    for (const FrameCase& c : cases) {
        XyFixture xy = writeXy(dir, "case.xy", c.layout);
        // The body is not reached when the file is refused, so skyload runs these too;
        // whole files run through skydump alone, whose body is quiet on success.
        for (Tool tool : BOTH) {
            if (c.status == 0 && tool == Tool::Skyload)
                continue;
            expectRun(runTool(tool, {xy.path, dir.path("case.pbm")}), c.status,
                      bannerOf(tool) + screen(c.out), std::string(c.name) + " " + nameOf(tool));
            EXPECT_EQ(fileBytes(xy.path), xy.bytes) << c.name;
        }
    }
}

// The bitmap given first and the XY file second: the identity message, then a line that
// says the first file is a bitmap; the status is the identity failure's, and neither file
// changes. A file that is neither (text) gets no such line.
TEST(Frame, ABitmapGivenFirstIsNamed)
{
    Bitmap map = bitmapWith(400, 400, {{10, 399}, {30, 299}});
    struct SwapCase {
        const char* format;
        std::vector<uint8_t> bytes;
    };
    const SwapCase cases[] = {
        {"P4", p4File(map)},
        {"BMP", bmpFile(map)},
        {"PNG", pngFile(map)},
    };
    TempDir dir;
    XyFixture xy = writeXy(dir, "universe.xy", layoutWith({planetWord(10, 1000, 1)}));
    for (const SwapCase& c : cases) {
        std::string bitmap = writeBytes(dir, "map", c.bytes);
        std::string out = "Warning: first block is not type 8\n"
                          "This isn't a zelvar! file. (magic id fail)\n" +
                          bitmap + " is a bitmap (" + c.format +
                          "), not an XY file: give the XY file first, then the bitmap.\n";
        for (Tool tool : BOTH) {
            expectRun(runTool(tool, {bitmap, xy.path}), 4, bannerOf(tool) + screen(out),
                      std::string(c.format) + " " + nameOf(tool));
            EXPECT_EQ(fileBytes(bitmap), c.bytes) << c.format;
            EXPECT_EQ(fileBytes(xy.path), xy.bytes) << c.format;
        }
    }
    std::string text = writeBytes(dir, "notes.txt", {'J', '3', ' ', 'n', 'o', 't', 'e', 's'});
    expectRun(runTool(Tool::Skydump, {text, xy.path}), 4,
              bannerOf(Tool::Skydump) + screen("Warning: first block is not type 8\n"
                                               "This isn't a zelvar! file. (magic id fail)\n"),
              "text");
}

} // namespace

// The write-back of skyload's records, in process: the file must still be the one that
// was validated, or nothing is written. `change` is what another program does between
// the opening and the write-back.
struct WriteBackCase {
    const char* name;
    void (*change)(const std::string& path, const std::vector<uint8_t>& other);
    const char* message; // "{xy}" stands for the path, "{n}" for the file's length and
                         // "{journal}" for the journal's path
    bool written;
    bool journalLeft = false;
};

void leaveAlone(const std::string&, const std::vector<uint8_t>&) {}

std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Another XY file put in its place under the same name, as a download or an editor's
// save does.
void renameOver(const std::string& path, const std::vector<uint8_t>& other)
{
    ASSERT_TRUE(writeFileBytes(path + ".new", other));
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// Another XY file copied over it: the same file, truncated and rewritten, as cp does.
void copyOver(const std::string& path, const std::vector<uint8_t>& other)
{
    ASSERT_TRUE(writeFileBytes(path, other));
}

void shorten(const std::string& path, const std::vector<uint8_t>&)
{
    ASSERT_EQ(truncate(path.c_str(), 60), 0);
}

void appendByte(const std::string& path, const std::vector<uint8_t>&)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    bytes.push_back(0x5A);
    ASSERT_TRUE(writeFileBytes(path, bytes));
}

// The last byte of the file, in its trailer, long after the terminator.
void changeTrailer(const std::string& path, const std::vector<uint8_t>&)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    bytes.back() ^= 0xFF;
    ASSERT_TRUE(writeFileBytes(path, bytes));
}

// A byte of the second block's payload, which the tools do not use but did validate
// the file with (it lies before the planet list).
void changeSecondBlock(const std::string& path, const std::vector<uint8_t>&)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    bytes[40] ^= 0xFF;
    ASSERT_TRUE(writeFileBytes(path, bytes));
}

// The flush of the new records fails; putting the old ones back works.
void failOneFlush(const std::string&, const std::vector<uint8_t>&)
{
    platformFailFlushes(1);
}

// Every flush fails, that of the old records put back too.
void failEveryFlush(const std::string&, const std::vector<uint8_t>&)
{
    platformFailFlushes(UINT32_MAX);
}

// A file where the journal goes, from a program that does not lock the XY file.
void occupyTheJournal(const std::string& path, const std::vector<uint8_t>&)
{
    ASSERT_TRUE(writeFileBytes(path + ".skyload-journal", {1, 2, 3}));
}

TEST(WriteBack, OnlyIntoTheFileThatWasValidated)
{
    const std::string changed =
        "Error: {xy} was changed by another program since it was read; nothing was written to "
        "it\n";
    const WriteBackCase cases[] = {
        {"left alone", leaveAlone, "", true},
        {"a byte after the terminator changed", changeTrailer, "", true},
        {"renamed over", renameOver, changed.c_str(), false},
        {"copied over", copyOver, changed.c_str(), false},
        {"shortened", shorten, changed.c_str(), false},
        {"grown by a byte", appendByte, changed.c_str(), false},
        {"a byte before the list changed", changeSecondBlock, changed.c_str(), false},
        {"the flush fails", failOneFlush,
         "Error: the changed planet records could not be written back to the XY file ({n} "
         "bytes)\n",
         false},
        {"the flush fails, and that of the old records too", failEveryFlush,
         "Error: the changed planet records could not be written back to {xy}, nor the old ones "
         "put back; the journal {journal} keeps them, and the next run of skydump or skyload "
         "puts them back\n",
         false, true},
        {"the journal's name is taken", occupyTheJournal,
         "Error: the journal {journal}, which keeps the old planet records while they are "
         "rewritten, could not be written; nothing was written to {xy}\n",
         false, true},
    };
    XyLayout layout = layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2)});
    XyLayout otherLayout = layoutWith({planetWord(7, 1200, 3), planetWord(8, 1300, 4)});
    const std::vector<uint8_t> other = buildXyFile(otherLayout);
    const uint32_t first = planetOffset(layout);
    const uint8_t records[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // two new record words
    for (const WriteBackCase& c : cases) {
        TempDir dir;
        XyFixture xy = writeXy(dir, "universe.xy", layout);
        std::string journal = xy.path + ".skyload-journal";
        // A second name for the file first opened, to see it after a rename over it.
        ASSERT_EQ(link(xy.path.c_str(), dir.path("first-name").c_str()), 0);
        MappedXyFile mapped{};
        ASSERT_EQ(openXyFile(xy.path.c_str(), ToolMode::ReadWrite, mapped), ToolStatus::Ok);
        EXPECT_EQ(mapped.journal, journal);
        PlanetList planets{first, 2, 30, 100};
        mapped.validatedEnd = first + 3 * RECORD_SIZE;
        std::vector<uint8_t> placed(xy.bytes.begin(), xy.bytes.begin() + mapped.validatedEnd);
        std::copy(records, records + sizeof records, placed.begin() + first);
        c.change(xy.path, other);
        std::vector<uint8_t> now = fileBytes(dir.path("first-name"));
        std::vector<uint8_t> nowAtPath = fileBytes(xy.path);
        bool written = false;
        std::string printed = printedBy([&] {
            written = writeBackXyFile(mapped, planets, placed.data(), first, sizeof records);
        });
        platformFailFlushes(0);
        closeXyFile(mapped);
        std::string message = replaced(replaced(c.message, "{xy}", xy.path), "{journal}", journal);
        EXPECT_EQ(printed, replaced(message, "{n}", std::to_string(xy.bytes.size()))) << c.name;
        EXPECT_EQ(written, c.written) << c.name;
        std::vector<uint8_t> expected = now;
        if (c.written)
            std::copy(records, records + sizeof records, expected.begin() + first);
        EXPECT_EQ(fileBytes(dir.path("first-name")), expected) << c.name;
        if (!c.written) {
            EXPECT_EQ(fileBytes(xy.path), nowAtPath) << c.name;
        }
        EXPECT_EQ(access(journal.c_str(), F_OK) == 0, c.journalLeft) << c.name;
    }
}

// A journal left by a write-back whose every flush failed: the next opening puts the old
// records back from it, says so, and removes it.
TEST(WriteBack, AJournalLeftBehindIsAppliedByTheNextOpening)
{
    XyLayout layout = layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2)});
    TempDir dir;
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    const uint32_t first = planetOffset(layout);
    MappedXyFile mapped{};
    ASSERT_EQ(openXyFile(xy.path.c_str(), ToolMode::ReadWrite, mapped), ToolStatus::Ok);
    mapped.validatedEnd = first + 3 * RECORD_SIZE;
    std::vector<uint8_t> placed(xy.bytes.begin(), xy.bytes.begin() + mapped.validatedEnd);
    std::fill(placed.begin() + first, placed.begin() + first + 8, 0x77);
    platformFailFlushes(UINT32_MAX);
    (void)printedBy([&] { writeBackXyFile(mapped, {first, 2, 30, 100}, placed.data(), first, 8); });
    platformFailFlushes(0);
    closeXyFile(mapped);
    // As a crash after the copy would leave it: the new records on the disk.
    std::vector<uint8_t> mixed = xy.bytes;
    std::fill(mixed.begin() + first, mixed.begin() + first + 8, 0x77);
    ASSERT_TRUE(writeFileBytes(xy.path, mixed));
    for (ToolMode mode : {ToolMode::ReadOnly, ToolMode::ReadWrite}) {
        std::string printed = printedBy(
            [&] { EXPECT_EQ(openXyFile(xy.path.c_str(), mode, mapped), ToolStatus::Ok); });
        std::vector<uint8_t> held(mapped.file.bytes, mapped.file.bytes + mapped.file.held);
        closeXyFile(mapped);
        // Only the first opening finds the journal.
        EXPECT_EQ(printed, mode == ToolMode::ReadOnly
                               ? "Warning: the planet records of " + xy.path +
                                     " were put back as they were before an interrupted import\n"
                               : "");
        EXPECT_EQ(held, xy.bytes);
        EXPECT_EQ(fileBytes(xy.path), xy.bytes);
        EXPECT_NE(access((xy.path + ".skyload-journal").c_str(), F_OK), 0);
    }
}

// The check of a placement against the list it was placed in, as the next run reads it.
TEST(NextRead, SameListOrWhatWouldChange)
{
    // The header block of 4 bytes and the second of none put the list at offset 8, so
    // that its third record covers the filetype byte at 16 (which holds 0 there).
    XyLayout overlapping =
        layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2), planetWord(0, 1200, 3)},
                   (8 << 10) | 4, (7 << 10) | 0);
    ASSERT_EQ(planetOffset(overlapping), 8u);
    XyLayout plain = layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2)});
    struct Case {
        const char* name;
        XyLayout layout;
        uint32_t record; // the record rewritten
        uint32_t word;   // with this word
        NextRead result;
        uint8_t filetype; // the next run's filetype byte
        uint32_t count;   // the next run's count, where it gets so far
    };
    const Case cases[] = {
        {"another position", plain, 1, planetWord(21, 1300, 50), NextRead::Same, 0, 2},
        {"the filetype byte kept", overlapping, 2, planetWord(256, 1300, 51), NextRead::Same, 0, 3},
        {"the filetype byte changed", overlapping, 2, planetWord(5, 1300, 51),
         NextRead::FiletypeChanged, 5, 0},
        {"a record read as the terminator", plain, 1, 0x00000002, NextRead::ListChanged, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = buildXyFile(c.layout);
        uint32_t first = planetOffset(c.layout);
        uint32_t count = uint32_t(c.layout.records.size());
        bytes.resize(first + (count + 1) * RECORD_SIZE);
        storeLe32(bytes.data() + first + c.record * RECORD_SIZE, c.word);
        uint8_t filetype = 0xEE;
        uint32_t nextCount = 0xEEEE;
        std::string printed = printedBy([&] {
            EXPECT_EQ(checkNextRead(viewOver(bytes), {first, count, 0, 0}, filetype, nextCount),
                      c.result)
                << c.name;
        });
        EXPECT_EQ(printed, "") << c.name;
        EXPECT_EQ(filetype, c.filetype) << c.name;
        EXPECT_EQ(nextCount, c.count) << c.name;
    }
}
