#include "tool_frame.h"

#include "build_stamp.h"
#include "xy_file.h"

#include <cassert>
#include <cstdio>

const char* const BUILD_TIMESTAMP = SKY_BUILD_TIMESTAMP;

ByteView viewOf(const MappedXyFile& xy)
{
    uint64_t size = xy.file.length < UINT32_MAX ? xy.file.length : UINT32_MAX;
    return ByteView{xy.file.bytes, uint32_t(size)};
}

ToolStatus openXyFile(const char* path, ToolMode mode, MappedXyFile& xy)
{
    FileAccess access = mode == ToolMode::ReadWrite ? FileAccess::ReadWrite : FileAccess::Read;
    xy = MappedXyFile{mode, path, OpenedFile{}, 0};
    switch (platformOpenFile(path, access, xy.file)) {
    case OpenResult::Ok:
        return ToolStatus::Ok;
    case OpenResult::CantOpen:
        std::printf("Can't open file: %s\n", path);
        return ToolStatus::CantOpen;
    case OpenResult::CantRead:
        break;
    }
    return ToolStatus::CantMap;
}

bool writeBackXyFile(const MappedXyFile& xy, uint32_t offset, const uint8_t* bytes, uint32_t size)
{
    assert(xy.mode == ToolMode::ReadWrite);
    assert(offset <= xy.validatedEnd && size <= xy.validatedEnd - offset);
    if (platformIdentify(xy.file, xy.path) != Identity::Same ||
        !platformFileUnchanged(xy.file, xy.validatedEnd)) {
        std::printf("Error: %s was changed by another program since it was read; nothing was "
                    "written to it\n",
                    xy.path);
        return false;
    }
    switch (platformWriteInPlace(xy.file, offset, bytes, size)) {
    case WriteResult::Ok:
        return true;
    case WriteResult::NoRoom:
        std::printf("Error: no room on the disk for the new planet records of %s; nothing was "
                    "written to it\n",
                    xy.path);
        return false;
    case WriteResult::Failed:
        break;
    }
    std::printf("Error: the changed planet records could not be written back to the XY file "
                "(%llu bytes)\n",
                static_cast<unsigned long long>(xy.file.length));
    return false;
}

void closeXyFile(MappedXyFile& xy)
{
    platformCloseFile(xy.file);
}

namespace
{

// Validation, scan and geometry. Anything but Ok means the reason has been printed and
// the file is not one the tools can use. On Ok, the file's validated extent is known.
ToolStatus inspectXyFile(MappedXyFile& xy, PlanetList& planets, MapGeometry& geometry)
{
    ByteView view = viewOf(xy);
    uint32_t first = 0;
    if (validateXyFile(view, first) != XyCheck::Valid)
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

// The run from the banner to the body's status.
ToolStatus runSteps(const ToolInfo& tool, int argc, char** argv)
{
    std::printf("%s", tool.banner);
    std::printf("Compiled %s\n", BUILD_TIMESTAMP);
    if (argc < 3) {
        // Started with no argument vector, a program gets none, or (on Linux) one empty
        // string in its place: either way it has no name of its own to show.
        bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
        const char* self = named ? argv[0] : tool.name;
        std::printf("%s <filename.xy> <filename.pbm>\n", self);
        return ToolStatus::Failure;
    }
    const char* xyPath = argv[1];
    const char* pbmPath = argv[2];

    MappedXyFile xy{};
    ToolStatus status = openXyFile(xyPath, tool.mode, xy);
    if (status != ToolStatus::Ok)
        return status;

    PlanetList planets{};
    MapGeometry geometry{};
    status = inspectXyFile(xy, planets, geometry);
    if (status == ToolStatus::Ok) {
        std::printf("%d planets detected\n", int(planets.count));
        status = tool.body(xy, planets, geometry, pbmPath);
    }
    // Released on every path, a failed body's too: nothing of the file is written by
    // the release, so it cannot change what a failure left.
    closeXyFile(xy);
    return status;
}

// Flushes standard output. A console that cannot be written (a full disk, /dev/full, a
// pipe whose reader has gone) loses the messages but not the work: the run says so on
// standard error, and a run that did its work ends with MessagesLost, never with Ok.
ToolStatus finishStandardOutput(ToolStatus status)
{
    bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (written)
        return status;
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
    bool refused = argc > 1 && argv[1] != nullptr && consoleIsTheXyFile(argv[1]);
    ToolStatus status = refused ? ToolStatus::Failure : runSteps(tool, argc, argv);
    return int(finishStandardOutput(status));
}
