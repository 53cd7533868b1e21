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
