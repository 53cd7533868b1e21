// The run that both tools share, from the banner to the exit status: arguments, the
// XY file opened in the tool's mode, validated and scanned, then the body.
#pragma once

#include "byte_view.h"
#include "map_geometry.h"
#include "platform/platform.h"

#include <cstdint>

// The process exit status.
enum class ToolStatus : int {
    Ok = 0,       // the run completed
    Failure = 1,  // too few arguments, or the body failed (its file, or a rejected bitmap)
    CantOpen = 2, // the XY file cannot be opened
    CantMap = 3,  // the XY file's content cannot be read or mapped (no message)
    Unusable = 4, // the XY file is not one these tools can use
    // The run's own work was done (the bitmap written, the XY file rewritten), but its
    // messages could not be written to standard output.
    MessagesLost = 5,
};

enum class ToolMode {
    ReadOnly,  // the export only reads the XY file
    ReadWrite, // the import rewrites planet records in it
};

// The opened XY file. It lives from the opening to the end of the run.
struct MappedXyFile {
    ToolMode mode;
    const char* path;      // as given on the command line
    OpenedFile file;       // the file and its content when it was opened
    uint32_t validatedEnd; // the validation and the scan read bytes [0, validatedEnd)
};

// The body of a tool: given the opened XY file, its planet list, its bitmap geometry and
// the PBM path, does the tool's work and returns its status.
using ToolBody = ToolStatus (*)(const MappedXyFile& xy, const PlanetList& planets,
                                const MapGeometry& geometry, const char* pbmPath);

struct ToolInfo {
    const char* name;   // used in the usage line when the system gives no program name
    const char* banner; // first line printed, with its "\n"
    ToolMode mode;
    ToolBody body;
};

// The time stamp of the build, 24 characters like "Fri Sep 18 09:35:14 1998".
extern const char* const BUILD_TIMESTAMP;

// The bounded view of the XY file's content. A file too large for 32-bit offsets is seen
// as its first 4 GiB less one byte: no planet list can reach that far.
ByteView viewOf(const MappedXyFile& xy);

// Opens `path` in `mode` and reads (or maps) its content: Ok, CantOpen (after printing
// "Can't open file: ...") or CantMap (no message).
ToolStatus openXyFile(const char* path, ToolMode mode, MappedXyFile& xy);

// Writes `size` new bytes at `offset` into an XY file opened ReadWrite, a range that
// lies inside what was validated, and waits until they are on the disk. Before the first
// byte it checks that the file is still the one validated: `path` names it, it has its
// length, and its validated bytes are as they were read (the tools take no lock, so
// another program may have replaced, shortened or rewritten it meanwhile). Any failure
// gets an "Error: " line and false, with nothing written except where a failing disk
// keeps part of the range; the caller must not report the run as a success.
bool writeBackXyFile(const MappedXyFile& xy, uint32_t offset, const uint8_t* bytes, uint32_t size);

// Releases the content, the mapping and the file, in that order.
void closeXyFile(MappedXyFile& xy);

// The whole run of a tool; returns the process exit status. Before anything is opened
// or printed, standard streams the process was started without are opened on the null
// device, and a run whose standard output or error writes to the XY file (the first
// argument) is refused with status 1. At the end, standard output is flushed: when it
// could not be written, a line on standard error says so, and a run that would have
// ended with Ok ends with MessagesLost.
int runTool(const ToolInfo& tool, int argc, char** argv);
