#include "tool_frame.h"

#include "build_stamp.h"
#include "journal.h"
#include "xy_file.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const BUILD_TIMESTAMP = SKY_BUILD_TIMESTAMP;

ByteView viewOf(const MappedXyFile& xy)
{
    uint64_t size = xy.file.held < UINT32_MAX ? xy.file.held : UINT32_MAX;
    return ByteView{xy.file.bytes, uint32_t(size)};
}

namespace
{

// Locks the opened XY file with `kind`; when another program keeps it locked, says so
// and closes it.
ToolStatus lockXyFile(const char* path, LockKind kind, OpenedFile& file)
{
    if (platformLockFile(file, kind, LOCK_WAIT_MS) == LockResult::Locked)
        return ToolStatus::Ok;
    std::printf("Error: %s is in use by another program (it stayed locked for %u seconds); "
                "nothing was written\n",
                path, LOCK_WAIT_MS / 1000);
    platformCloseFile(file);
    return ToolStatus::Failure;
}

// Opens the XY file with `access` and locks it with `kind`, saying why not.
ToolStatus openLocked(const char* path, FileAccess access, LockKind kind, OpenedFile& file)
{
    switch (platformOpenFile(path, access, file)) {
    case OpenResult::Ok:
        break;
    case OpenResult::CantOpen:
        std::printf("Can't open file: %s\n", path);
        return ToolStatus::CantOpen;
    case OpenResult::CantRead:
        return ToolStatus::CantMap;
    }
    return lockXyFile(path, kind, file);
}

void reportNotPutBack(const char* path, const std::string& journal)
{
    std::printf("Error: the planet records of %s could not be put back as they were before an "
                "interrupted import; the journal %s keeps them. Free disk space or fix the "
                "disk, and run again\n",
                path, journal.c_str());
}

void reportNotRemoved(const std::string& journal)
{
    std::printf("Error: the journal %s could not be removed; delete it, then run again\n",
                journal.c_str());
}

// With `file` opened for writing and locked exclusively: applies the journal's `bytes`,
// putting back the old bytes of the range it kept, and removes it.
ToolStatus rollBack(const char* path, OpenedFile& file, const std::string& journal,
                    const uint8_t* bytes, uint64_t size)
{
    JournalRecord record{};
    // Never finished, so never followed by a write: the XY file is as it was.
    if (readJournal(bytes, size, record) == JournalCheck::Incomplete) {
        if (platformRemoveDurably(journal.c_str()))
            return ToolStatus::Ok;
        reportNotRemoved(journal);
        return ToolStatus::Failure;
    }
    bool inside = record.fileLength == file.length && record.offset <= file.length &&
                  record.size <= file.length - record.offset;
    if (inside && !platformReadPrefix(file, record.offset + record.size))
        return ToolStatus::CantMap;
    ByteView head{file.bytes, uint32_t(file.held < UINT32_MAX ? file.held : UINT32_MAX)};
    if (!inside || !journalFits(record, file.length, head)) {
        std::printf("Error: the journal %s of an interrupted import does not match %s, which "
                    "was replaced or changed since; nothing was written. If you replaced the "
                    "XY file on purpose, delete the journal and run again\n",
                    journal.c_str(), path);
        return ToolStatus::Failure;
    }
    platformHoldStopSignals();
    WriteResult restored = platformWriteInPlace(file, record.offset, record.old, record.size);
    bool removed = restored == WriteResult::Ok && platformRemoveDurably(journal.c_str());
    platformReleaseStopSignals();
    if (restored != WriteResult::Ok) {
        reportNotPutBack(path, journal);
        return ToolStatus::Failure;
    }
    if (!removed) {
        reportNotRemoved(journal);
        return ToolStatus::Failure;
    }
    std::printf("Warning: the planet records of %s were put back as they were before an "
                "interrupted import\n",
                path);
    return ToolStatus::Ok;
}

// A journal beside the XY file, found while the file is locked: no import is running,
// or it would hold the lock, so the journal is that of one that stopped part of the way.
// Reopens the file for writing, alone, where the mode did not; applies the journal; and
// closes the file, whose content read so far is no longer what it holds.
ToolStatus recover(const char* path, ToolMode mode, MappedXyFile& xy)
{
    if (mode == ToolMode::ReadOnly) {
        platformCloseFile(xy.file);
        switch (platformOpenFile(path, FileAccess::ReadWrite, xy.file)) {
        case OpenResult::Ok:
            break;
        case OpenResult::CantOpen:
            std::printf("Error: %s must be put back as it was before an interrupted import "
                        "(its journal is %s), but it cannot be opened for writing; make it "
                        "writable and run again\n",
                        path, xy.journal.c_str());
            return ToolStatus::CantOpen;
        case OpenResult::CantRead:
            return ToolStatus::CantMap;
        }
        ToolStatus locked = lockXyFile(path, LockKind::Exclusive, xy.file);
        if (locked != ToolStatus::Ok)
            return locked;
    }
    // Read under the exclusive lock: another run may have applied it meanwhile.
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    ToolStatus status = ToolStatus::Ok;
    switch (platformReadSideFile(xy.journal.c_str(), bytes, size)) {
    case ReadResult::Ok:
        status = rollBack(path, xy.file, xy.journal, bytes, size);
        break;
    case ReadResult::Missing:
        break;
    case ReadResult::Failed:
        reportNotPutBack(path, xy.journal);
        status = ToolStatus::Failure;
        break;
    }
    std::free(bytes);
    platformCloseFile(xy.file);
    return status;
}

} // namespace

ToolStatus openXyFile(const char* path, ToolMode mode, MappedXyFile& xy)
{
    bool writable = mode == ToolMode::ReadWrite;
    FileAccess access = writable ? FileAccess::ReadWrite : FileAccess::Read;
    LockKind kind = writable ? LockKind::Exclusive : LockKind::Shared;
    xy = MappedXyFile{mode, path, OpenedFile{}, 0, {}};
    for (;;) {
        ToolStatus status = openLocked(path, access, kind, xy.file);
        if (status != ToolStatus::Ok)
            return status;
        xy.journal = platformSidePath(xy.file, path, JOURNAL_SUFFIX);
        uint8_t* bytes = nullptr;
        uint64_t size = 0;
        ReadResult found = platformReadSideFile(xy.journal.c_str(), bytes, size);
        std::free(bytes);
        if (found == ReadResult::Missing)
            break;
        status = recover(path, mode, xy);
        if (status != ToolStatus::Ok)
            return status;
        // Opened afresh, and checked for a journal again: between the close and the
        // next lock, another import may have begun and stopped too.
    }
    if (!platformReadPrefix(xy.file, FIRST_PIECE)) {
        platformCloseFile(xy.file);
        return ToolStatus::CantMap;
    }
    return ToolStatus::Ok;
}

namespace
{

// Whether `view` holds all that the validation and the scan read: the header blocks
// and the planet list up to its terminator, or as far as tells that the file is not one
// the tools can use.
bool holdsEnough(ByteView view)
{
    XyFindings found{};
    XyCheck check = checkXyFile(view, found);
    if (check != XyCheck::Valid)
        return check != XyCheck::Truncated;
    PlanetList list{};
    LowPlanets low{};
    return countPlanets(view, found.listStart, list, low) == ScanStatus::Ok;
}

} // namespace

bool readXyFile(MappedXyFile& xy)
{
    // Twice as much each time: the bytes are scanned again from the start after each
    // read, in all about twice the list, and a list of any length needs few reads.
    for (;;) {
        uint64_t limit = xy.file.length < UINT32_MAX ? xy.file.length : UINT32_MAX;
        if (xy.file.held >= limit || holdsEnough(viewOf(xy)))
            return true;
        uint64_t next = xy.file.held * 2 > FIRST_PIECE ? xy.file.held * 2 : FIRST_PIECE;
        if (!platformReadPrefix(xy.file, next < limit ? next : limit))
            return false;
    }
}

NextRead checkNextRead(ByteView placed, const PlanetList& planets, uint8_t& filetype,
                       uint32_t& count)
{
    XyFindings found{};
    XyCheck check = checkXyFile(placed, found);
    filetype = found.filetype;
    count = 0;
    // The records lie after both block headers and past the magic (the walk moves at
    // least 4 bytes from offset 2, and "J3" read as a header moves 844), and the length
    // is the same: of the checks, only the filetype's can come out otherwise.
    assert(check == XyCheck::Valid || check == XyCheck::NotXyFile);
    if (check != XyCheck::Valid)
        return NextRead::FiletypeChanged;
    PlanetList again{};
    LowPlanets low{};
    bool ended = countPlanets(placed, found.listStart, again, low) == ScanStatus::Ok;
    count = again.count;
    bool same = ended && found.listStart == planets.first && again.count == planets.count;
    return same ? NextRead::Same : NextRead::ListChanged;
}

namespace
{

void reportNoRoom(const char* path)
{
    std::printf("Error: no room on the disk for the new planet records of %s; nothing was "
                "written to it\n",
                path);
}

// Whether the placement reads as the same list in the next run; says why not.
bool readsTheSame(const MappedXyFile& xy, const PlanetList& planets, const uint8_t* placed)
{
    uint8_t filetype = 0;
    uint32_t count = 0;
    switch (checkNextRead(ByteView{placed, xy.validatedEnd}, planets, filetype, count)) {
    case NextRead::Same:
        return true;
    case NextRead::FiletypeChanged:
        std::printf("Error: the planet list overlaps the file header, so the new planet "
                    "records would change its filetype byte to %u and the next run would "
                    "refuse the file; nothing was written\n",
                    unsigned(filetype));
        return false;
    case NextRead::ListChanged:
        break;
    }
    std::printf("Error: the new planet records would make the next run read %u planets where "
                "there are %u; nothing was written\n",
                count, planets.count);
    return false;
}

} // namespace

bool writeBackXyFile(const MappedXyFile& xy, const PlanetList& planets, const uint8_t* placed,
                     uint32_t offset, uint32_t size)
{
    assert(xy.mode == ToolMode::ReadWrite);
    assert(offset <= xy.validatedEnd && size <= xy.validatedEnd - offset);
    if (!readsTheSame(xy, planets, placed))
        return false;
    // Held off to the end of the process: a run whose records reach the disk ends with
    // status 0, one stopped before the first write with the signal's.
    platformHoldStopSignals();
    if (platformIdentify(xy.file, xy.path) != Identity::Same ||
        !platformFileUnchanged(xy.file, xy.validatedEnd)) {
        std::printf("Error: %s was changed by another program since it was read; nothing was "
                    "written to it\n",
                    xy.path);
        return false;
    }
    if (size == 0)
        return true;
    // The old bytes are those read and just compared with the file's.
    JournalFrame frame = frameJournal(xy.file.bytes, offset, size, xy.file.length);
    const Piece journal[] = {{frame.head, JOURNAL_HEAD_SIZE},
                             {xy.file.bytes + offset, size},
                             {frame.tail, JOURNAL_TAIL_SIZE}};
    DurableResult kept = platformCreateDurably(xy.journal.c_str(), journal, 3);
    if (kept == DurableResult::NoRoom) {
        reportNoRoom(xy.path);
        return false;
    }
    if (kept != DurableResult::Ok) {
        std::printf("Error: the journal %s, which keeps the old planet records while they are "
                    "rewritten, could not be written; nothing was written to %s\n",
                    xy.journal.c_str(), xy.path);
        return false;
    }
    WriteResult written = platformWriteInPlace(xy.file, offset, placed + offset, size);
    if (written == WriteResult::Unsealed) {
        std::printf("Error: the changed planet records could not be written back to %s, nor the "
                    "old ones put back; the journal %s keeps them, and the next run of skydump "
                    "or skyload puts them back\n",
                    xy.path, xy.journal.c_str());
        return false;
    }
    // The commit: once the journal is gone, the new records are the file's.
    bool removed = platformRemoveDurably(xy.journal.c_str());
    switch (written) {
    case WriteResult::Ok:
        if (removed)
            return true;
        reportNotRemoved(xy.journal);
        return false;
    case WriteResult::NoRoom:
        reportNoRoom(xy.path);
        return false;
    case WriteResult::Failed:
    case WriteResult::Unsealed:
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

// The bitmap formats the tools read, by the bytes a file of each begins with.
struct BitmapSignature {
    const char* format;
    const char* bytes;
    uint32_t size;
};
const BitmapSignature BITMAP_SIGNATURES[] = {
    {"P4", "P4", 2},
    {"BMP", "BM", 2},
    {"PNG", "\x89PNG", 4},
};

// The format of a bitmap whose first bytes `view` holds, or null. An XY file cannot begin
// like one: it must have "J3J3" after its first two bytes.
const char* bitmapFormatOf(ByteView view)
{
    for (const BitmapSignature& signature : BITMAP_SIGNATURES) {
        bool begins = view.size >= signature.size;
        for (uint32_t i = 0; begins && i < signature.size; ++i)
            begins = view.data[i] == uint8_t(signature.bytes[i]);
        if (begins)
            return signature.format;
    }
    return nullptr;
}

// The name the program was started by, for its usage lines.
const char* programName(const ToolInfo& tool, int argc, char** argv)
{
    // Started with no argument vector, a program gets none, or (on Linux) one empty
    // string in its place: either way it has no name of its own to show.
    bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
    return named ? argv[0] : tool.name;
}

// The usage line, with the name the program was started by.
void printUsage(const ToolInfo& tool, int argc, char** argv)
{
    std::printf("%s <filename.xy> <filename.pbm>\n", programName(tool, argc, argv));
}

// Validation, scan and geometry. Anything but Ok means the reason has been printed and
// the file is not one the tools can use (or, CantMap, that it cannot be read). On Ok,
// the file's validated extent is known.
ToolStatus inspectXyFile(MappedXyFile& xy, PlanetList& planets, MapGeometry& geometry)
{
    if (!readXyFile(xy))
        return ToolStatus::CantMap;
    ByteView view = viewOf(xy);
    uint32_t first = 0;
    XyCheck check = validateXyFile(view, first);
    // The bitmap given first, the XY file second, is the likeliest reason for a file that
    // is not the game's: say so, under the identity message.
    const char* format = bitmapFormatOf(view);
    if ((check == XyCheck::NotGameFile || check == XyCheck::NotXyFile) && format != nullptr)
        std::printf("%s is a bitmap (%s), not an XY file: give the XY file first, then the "
                    "bitmap.\n",
                    xy.path, format);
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

// The run from the banner to the body's status.
ToolStatus runSteps(const ToolInfo& tool, int argc, char** argv)
{
    std::printf("%s", tool.banner);
    std::printf("Compiled %s\n", BUILD_TIMESTAMP);
    if (argc < 3) {
        printUsage(tool, argc, argv);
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

// What a run given one of these as its only argument prints instead of its work.
enum class InfoRequest {
    None,
    Help,    // --help, -h or /?: the usage lines and what the tool does
    Version, // --version: the banner and the Compiled line
};

InfoRequest infoRequestOf(int argc, char** argv)
{
    if (argc != 2 || argv[1] == nullptr)
        return InfoRequest::None;
    // -h is what Linux users try first, /? what Windows users do; neither can be an XY
    // file's name that a run could have meant (a run with one argument only prints the
    // usage anyway).
    for (const char* help : {"--help", "-h", "/?"}) {
        if (std::strcmp(argv[1], help) == 0)
            return InfoRequest::Help;
    }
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
    // Each further form of the command line under the first, with the same name.
    const char* self = programName(tool, argc, argv);
    for (const char* line = tool.moreUsage; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        int length = end != nullptr ? int(end - line) : int(std::strlen(line));
        std::string form = std::string(self) + " " + std::string(line, size_t(length));
        std::printf("%s\n", form.c_str());
        line += length + (end != nullptr ? 1 : 0);
    }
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
    bool refused = argc > 1 && argv[1] != nullptr && consoleIsTheXyFile(argv[1]);
    ToolStatus status = refused ? ToolStatus::Failure : runSteps(tool, argc, argv);
    return int(finishStandardOutput(status, false));
}
