// The run that both tools share, from the banner to the exit status: arguments, the
// XY file opened in the tool's mode (xy_transaction.h), validated and scanned, then the
// body.
#pragma once

#include "map_geometry.h"
#include "tool_status.h"
#include "xy_transaction.h"

// What the command line named: the program as it was started, and the two files.
struct ToolArguments {
    const char* program;    // argv[0], or the tool's own name where the system gave none
    const char* xyPath;     // as given
    const char* bitmapPath; // as given; null for `skyload --undo`
};

// The body of a tool: given the opened XY file, its planet list, its bitmap geometry and
// the command line's names, does the tool's work and returns its status.
using ToolBody = ToolStatus (*)(OpenedXyFile& xy, const PlanetList& planets,
                                const MapGeometry& geometry, const ToolArguments& arguments);

struct ToolInfo {
    const char* name;   // used in the usage line when the system gives no program name
    const char* banner; // first line printed, with its "\n"
    ToolMode mode;
    ToolBody body;
    // What --help prints after the usage line: what the tool does and where its manual is,
    // lines with their "\n".
    const char* summary;
    // The body of `TOOL --undo XY`, or null where the tool has none.
    ToolBody undo;
};

// The time stamp of the build, 24 characters like "Fri Sep 18 09:35:14 1998".
extern const char* const BUILD_TIMESTAMP;

// The whole run of a tool; returns the process exit status. Before anything is opened
// or printed, standard streams the process was started without are opened on the null
// device, and a run whose standard output or error writes to the XY file (the first
// argument) is refused with status 1. From the arguments on, a stop signal says on
// standard error that the run was interrupted and what it left. At the end, standard
// output is flushed: when it could not be written, a line on standard error says so, and
// a run that would have ended with Ok ends with MessagesLost.
int runTool(const ToolInfo& tool, int argc, char** argv);
