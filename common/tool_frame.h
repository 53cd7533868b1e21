// The run that both tools share, from the banner to the exit status: arguments, the
// XY file opened in the tool's mode, validated and scanned, then the body.
#pragma once

#include "byte_view.h"
#include "map_geometry.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>

// The process exit status.
enum class ToolStatus : int {
    Ok = 0,       // the run completed
    Failure = 1,  // too few arguments; the XY file locked by another program, or with a
                  // journal that cannot be applied; or the body failed (its file, or a
                  // rejected bitmap)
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

// The opened XY file. It lives from the opening to the end of the run, locked against
// the other runs of the tools: shared by skydump, exclusively by skyload.
struct MappedXyFile {
    ToolMode mode;
    const char* path;      // as given on the command line
    OpenedFile file;       // the file, and as much of its content as the run reads
    uint32_t validatedEnd; // the validation and the scan read bytes [0, validatedEnd)
    std::string journal;   // where a write-back keeps the old bytes of its range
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
    // The help's text under the usage lines: what the tool does, the bitmap formats it
    // reads or writes, and where its manual is; short lines, each with its "\n".
    const char* summary;
    // Further forms of the command line, each written after the program's name, one a
    // line with its "\n" (skyload's --undo), or "": the help prints them under the usage
    // line.
    const char* moreUsage;
};

// The time stamp of the build, 24 characters like "Fri Sep 18 09:35:14 1998".
extern const char* const BUILD_TIMESTAMP;

// The bounded view of the XY file's content read so far. A file too large for 32-bit
// offsets is seen as its first 4 GiB less one byte at most: no planet list can reach
// that far.
ByteView viewOf(const MappedXyFile& xy);

// The first piece of the XY file read: the header blocks and a list of 16,000 planets.
constexpr uint64_t FIRST_PIECE = uint64_t(64) << 10;

// Opens `path` in `mode`, locks it (shared for ReadOnly, exclusively for ReadWrite,
// waiting LOCK_WAIT_MS for another program's lock), puts back the old bytes of an
// import that was interrupted, if its journal is there, and reads the first piece of
// the file: Ok; CantOpen (after "Can't open file: ..."); CantMap (no message); or, with
// an "Error: " line, Failure when the file stays locked or its journal cannot be
// applied, CantOpen when skydump cannot open it for writing to apply one.
ToolStatus openXyFile(const char* path, ToolMode mode, MappedXyFile& xy);

// Reads on until the XY file's content holds what the validation and the scan read, or
// all of it; silent. False when the memory or the read fails.
bool readXyFile(MappedXyFile& xy);

// How the next run of either tool would read the bytes of a placement, against the
// list they were placed in.
enum class NextRead {
    Same,            // the same XY file, the list at the same place with as many planets
    FiletypeChanged, // a record covers the filetype byte and makes it non-zero
    ListChanged,     // the list would start elsewhere or hold another count
};

// `placed`: the XY file's first bytes up to its terminator's end, with new records in
// the planet list. Checked silently as the frame checks a file it opens; the filetype
// byte or the count the next run would find go into `filetype` and `count`.
NextRead checkNextRead(ByteView placed, const PlanetList& planets, uint8_t& filetype,
                       uint32_t& count);

// Writes `size` new bytes at `offset` into an XY file opened ReadWrite, from `placed`,
// the file's bytes [0, validatedEnd) with the new records, and waits until they are on
// the disk. In order, each failure with an "Error: " line and false:
// - `placed` must read as the same list in the next run (checkNextRead);
// - from here on the stop signals are held off until the process ends, so that its
//   status says what reached the disk;
// - the file must still be the one validated: `path` names it, it has its length, and
//   its validated bytes are as they were read;
// - the old bytes of the range go into the journal, which is flushed to the disk;
// - then the range is written and flushed, and the journal removed: the commit.
// A failure leaves nothing written, except where a failing disk keeps part of the range:
// the journal then stays, and the next run of either tool puts the old bytes back.
bool writeBackXyFile(const MappedXyFile& xy, const PlanetList& planets, const uint8_t* placed,
                     uint32_t offset, uint32_t size);

// Releases the content, the lock and the file, in that order.
void closeXyFile(MappedXyFile& xy);

// The whole run of a tool; returns the process exit status. Before anything is opened
// or printed, standard streams the process was started without are opened on the null
// device, and a run whose standard output or error writes to the XY file (the first
// argument) is refused with status 1. At the end, standard output is flushed: when it
// could not be written, a line on standard error says so, and a run that would have
// ended with Ok ends with MessagesLost.
int runTool(const ToolInfo& tool, int argc, char** argv);
