#include "tool_frame.h"

#include "build_stamp.h"
#include "formats/format_name.h"
#include "xy_file.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const char* const BUILD_TIMESTAMP = SKY_BUILD_TIMESTAMP;

namespace
{

// The name the program was started by, or the tool's own where the system gave none:
// started with no argument vector, a program gets none, or (on Linux) one empty string
// in its place.
const char* programName(const ToolInfo& tool, int argc, char** argv)
{
    bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
    return named ? argv[0] : tool.name;
}

// The usage line, with the name the program was started by.
void printUsage(const ToolInfo& tool, int argc, char** argv)
{
    std::printf("%s <filename.xy> <filename.pbm>\n", programName(tool, argc, argv));
}

// Validation, scan and geometry. Anything but Ok means the reason has been printed and
// the file is not one the tools can use (or, CantRead, that it cannot be read). On Ok,
// the file's validated extent is known.
ToolStatus inspectXyFile(OpenedXyFile& xy, PlanetList& planets, MapGeometry& geometry)
{
    if (!readXyFile(xy))
        return ToolStatus::CantRead;
    ByteView view = viewOf(xy);
    uint32_t first = 0;
    XyCheck check = validateXyFile(view, first);
    // The bitmap given first, the XY file second, is the likeliest reason for a file that
    // is not the game's: say so, under the identity message.
    BitmapFormat format = bitmapFormatOf(view.data, view.size);
    if ((check == XyCheck::NotGameFile || check == XyCheck::NotXyFile) &&
        format != BitmapFormat::None)
        std::printf("%s is a bitmap (%s), not an XY file: give the XY file first, then the "
                    "bitmap.\n",
                    xy.path, bitmapFormatName(format));
    if (check != XyCheck::Valid)
        return ToolStatus::Unusable;
    if (scanPlanets(view, first, planets) != ScanStatus::Ok)
        return ToolStatus::Unusable;
    if (!geometryFor(planets, geometry))
        return ToolStatus::Unusable;
    // The scan found the terminator inside the view: the list and its end fit in 32 bits.
    xy.validatedEnd = uint32_t(planets.first + (uint64_t(planets.count) + 1) * RECORD_SIZE);
    return ToolStatus::Ok;
}

// Whether standard output or standard error writes to the file `xyPath` names; when
// either does, the run is refused with a line on the other. Run before a byte is printed:
// a message would be written into the XY file (`>> u.xy`, `1<> u.xy`), and `> u.xy`
// has emptied it already, but must not get the messages either.
bool consoleIsTheXyFile(const char* xyPath)
{
    bool output = platformIdentifyStandardOutput(xyPath) == Identity::Same;
    bool error = platformIdentifyStandardError(xyPath) == Identity::Same;
    if (output && !error)
        std::fprintf(stderr,
                     "Error: standard output goes to the XY file %s itself; send the "
                     "messages elsewhere.\n",
                     xyPath);
    else if (error && !output)
        std::printf("Error: standard error goes to the XY file %s itself; send it "
                    "elsewhere.\n",
                    xyPath);
    return output || error;
}

// Whether the run is `TOOL --undo XY` of a tool that has one.
bool asksForUndo(const ToolInfo& tool, int argc, char** argv)
{
    return tool.undo != nullptr && argc > 1 && argv[1] != nullptr &&
           std::strcmp(argv[1], "--undo") == 0;
}

// What a stop signal says from the arguments on: the run is interrupted before its
// work reached the disk (afterwards the signals are held off to the end).
std::string stopLine(const ToolInfo& tool, const ToolArguments& arguments)
{
    if (tool.mode == ToolMode::ReadWrite)
        return std::string("Interrupted: nothing was written to ") + arguments.xyPath + ".\n";
    return std::string("Interrupted: no complete bitmap was written to ") + arguments.bitmapPath +
           ".\n";
}

// The run from the banner to the body's status.
ToolStatus runSteps(const ToolInfo& tool, int argc, char** argv)
{
    std::printf("%s", tool.banner);
    std::printf("Compiled %s\n", BUILD_TIMESTAMP);
    bool undo = asksForUndo(tool, argc, argv);
    // `TOOL --undo XY` takes exactly its one file.
    if (argc < 3 || (undo && argc != 3)) {
        printUsage(tool, argc, argv);
        return ToolStatus::Failure;
    }
    ToolArguments arguments{programName(tool, argc, argv), undo ? argv[2] : argv[1],
                            undo ? nullptr : argv[2]};
    platformAnnounceStops(stopLine(tool, arguments));

    OpenedXyFile xy{};
    ToolStatus status = openXyFile(arguments.xyPath, tool.mode, xy);
    if (status != ToolStatus::Ok)
        return status;

    PlanetList planets{};
    MapGeometry geometry{};
    status = inspectXyFile(xy, planets, geometry);
    if (status == ToolStatus::Ok) {
        std::printf("%d planets detected\n", int(planets.count));
        status = (undo ? tool.undo : tool.body)(xy, planets, geometry, arguments);
    }
    // Released on every path, a failed body's too: nothing of the file is written by
    // the release, so it cannot change what a failure left.
    closeXyFile(xy);
    return status;
}

// What a run given one of these as its only argument prints instead of its work.
enum class InfoRequest {
    None,
    Help,    // --help: the usage line and what the tool does
    Version, // --version: the banner and the Compiled line
};

InfoRequest infoRequestOf(int argc, char** argv)
{
    if (argc != 2 || argv[1] == nullptr)
        return InfoRequest::None;
    if (std::strcmp(argv[1], "--help") == 0)
        return InfoRequest::Help;
    if (std::strcmp(argv[1], "--version") == 0)
        return InfoRequest::Version;
    return InfoRequest::None;
}

void printInfo(const ToolInfo& tool, InfoRequest request, int argc, char** argv)
{
    if (request == InfoRequest::Version) {
        std::printf("%s", tool.banner);
        std::printf("Compiled %s\n", BUILD_TIMESTAMP);
        return;
    }
    printUsage(tool, argc, argv);
    std::printf("%s", tool.summary);
}

// Flushes standard output. A console that cannot be written (a full disk, /dev/full, a
// pipe whose reader has gone) loses the messages but not the work: the run says so on
// standard error, and a run that did its work ends with MessagesLost, never with Ok. A
// run whose only work was to print (--help, --version) failed when that failed.
ToolStatus finishStandardOutput(ToolStatus status, bool onlyPrints)
{
    bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (written)
        return status;
    if (onlyPrints && status == ToolStatus::Ok)
        status = ToolStatus::Failure;
    if (status == ToolStatus::Ok) {
        std::fprintf(stderr, "Error: the messages could not be written to standard output; the "
                             "work itself was done.\n");
        return ToolStatus::MessagesLost;
    }
    std::fprintf(stderr,
                 "Error: the messages could not be written to standard output; the run "
                 "failed with status %d.\n",
                 int(status));
    return status;
}

} // namespace

int runTool(const ToolInfo& tool, int argc, char** argv)
{
    platformIgnoreWriteSignals();
    // Nowhere safe is left to print when a standard stream cannot be given the null device.
    if (!platformOpenMissingStandardStreams())
        return int(ToolStatus::Failure);
    InfoRequest request = infoRequestOf(argc, argv);
    if (request != InfoRequest::None) {
        printInfo(tool, request, argc, argv);
        return int(finishStandardOutput(ToolStatus::Ok, true));
    }
    int xyArgument = asksForUndo(tool, argc, argv) ? 2 : 1;
    bool refused =
        argc > xyArgument && argv[xyArgument] != nullptr && consoleIsTheXyFile(argv[xyArgument]);
    ToolStatus status = refused ? ToolStatus::Failure : runSteps(tool, argc, argv);
    return int(finishStandardOutput(status, false));
}
