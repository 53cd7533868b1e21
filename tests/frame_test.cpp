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

// --help and --version as the only argument print on standard output and end with 0:
// the usage line and one line that names the manual, or the banner and the Compiled line.
// Any other argument list is read as files, as it always was.
TEST(Frame, HelpAndVersionAreTheOnlyOptions)
{
    for (Tool tool : BOTH) {
        std::string usage = invokedName(tool) + " <filename.xy> <filename.pbm>\n";
        ToolRun help = runTool(tool, {"--help"});
        EXPECT_EQ(help.status, 0) << nameOf(tool);
        EXPECT_EQ(help.err, "") << nameOf(tool);
        ASSERT_EQ(help.out.rfind(screen(usage), 0), 0u) << nameOf(tool) << ": " << help.out;
        std::string summary = help.out.substr(screen(usage).size());
        EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1) << summary;
        EXPECT_NE(summary.find(std::string("man ") + nameOf(tool)), std::string::npos) << summary;
        EXPECT_EQ(summary.find("skydump - v1.01"), std::string::npos) << summary;

        expectRun(runTool(tool, {"--version"}), 0, bannerOf(tool), nameOf(tool));

        std::string usageRun = bannerOf(tool) + screen(usage);
        expectRun(runTool(tool, {"-h"}), 1, usageRun, nameOf(tool));
        expectRun(runTool(tool, {"--version", "--help"}), 2,
                  bannerOf(tool) + screen("Can't open file: --version\n"), nameOf(tool));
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
