// The thin layer between the tools and the operating system: an existing file locked,
// read as far as needed and rewritten in place, small side files written durably, an
// output file created and written, and the signals of the process. POSIX and Win32 each
// implement it in their own file; nothing else includes a system header. The layer
// knows files, not what is in them.
#pragma once

#include <cstdint>
#include <string>

// Makes a write to a pipe whose reader has gone, or past the file-size limit, fail with
// an error instead of ending the process by a signal, so that the tool reports it, or,
// on a console nobody reads, simply goes on. Called once, where each program starts.
void platformIgnoreWriteSignals();

// Opens each of standard input, output and error that the process was started without
// (a closed descriptor, as `>&-` leaves it) on the null device, so that no file the run
// opens can take its place and receive the messages. False when one stays closed. Called
// once, where each program starts, before anything is opened or printed.
bool platformOpenMissingStandardStreams();

enum class FileAccess {
    Read,      // the file is only read
    ReadWrite, // parts of it will be rewritten in place
};

// An existing file, opened. `bytes` holds its first `held` bytes as they were read: a
// private copy, read on demand by platformReadPrefix, so that a file far larger than
// the memory costs only the part that is used. Nothing ever writes through `bytes`; a
// rewrite goes through platformWriteInPlace.
struct OpenedFile {
    intptr_t handle;      // descriptor or handle
    const uint8_t* bytes; // the file's first `held` bytes
    uint64_t held;        // bytes read so far
    uint64_t length;      // the file's length when it was opened (or when a read found
                          // it shorter)
};

enum class OpenResult {
    Ok,
    CantOpen, // missing, not a regular file, not accessible with the access asked, or,
              // for ReadWrite, a file that grants write permission to no one
    CantRead, // opened, but its content cannot be had (an empty file, for one)
};

// Opens an existing regular file with the access asked; nothing is read yet. A
// read-only file (no write permission for anyone) is refused for ReadWrite before it is
// opened for writing, whoever runs the tool, as Windows refuses it to everyone. An empty
// file is CantRead. On failure nothing stays open.
OpenResult platformOpenFile(const char* path, FileAccess access, OpenedFile& file);

// Reads the file on until `bytes` holds its first `upTo` bytes, or all of it when it is
// shorter; the bytes held already stay. A file found shorter than `length` (another
// program shortened it) has `length` lowered to what it still held. False when memory
// or the read fails, or nothing at all can be read; what was held before stays.
bool platformReadPrefix(OpenedFile& file, uint64_t upTo);

// Releases the content, the lock and the file, in that order.
void platformCloseFile(OpenedFile& file);

enum class LockKind {
    Shared,    // readers: any number at once, but no writer meanwhile
    Exclusive, // one writer, and no one else
};

enum class LockResult {
    Locked, // held until the file is closed; also where the file system has no locks
    Busy,   // another program held a conflicting lock for the whole wait
};

// How long a lock is waited for, and how often it is tried again meanwhile.
constexpr uint32_t LOCK_WAIT_MS = 5000;
constexpr uint32_t LOCK_RETRY_MS = 50;

// Locks the whole file against the programs that lock it too (flock(2) on POSIX,
// LockFileEx on Windows), trying again every LOCK_RETRY_MS for `waitMs` when another
// program holds a conflicting lock.
LockResult platformLockFile(const OpenedFile& file, LockKind kind, uint32_t waitMs);

enum class Identity {
    Different, // `path` is another file, or does not exist (yet)
    Same,      // `path` names that file itself (also through a link)
};

// Whether `path` names the opened file, by file identity, not by name.
Identity platformIdentify(const OpenedFile& file, const char* path);

// Whether `path` names the file that standard output writes to, where that file keeps
// what is written to it: a regular file or a pipe. A terminal or the null device keeps
// nothing that another writer could spoil, so it counts as Different.
Identity platformIdentifyStandardOutput(const char* path);

// The same for the file that standard error writes to.
Identity platformIdentifyStandardError(const char* path);

// Whether the file still holds what it held when it was read: the same length, and its
// first `checked` bytes (at most `held`) equal to `bytes`. False when it cannot be read
// back.
bool platformFileUnchanged(const OpenedFile& file, uint64_t checked);

enum class WriteResult {
    Ok,
    NoRoom,   // the disk has no room for blocks the range needs; nothing was written
    Failed,   // the write or the flush failed, or the file was shortened meanwhile; the
              // old bytes were put back and flushed
    Unsealed, // as Failed, but putting the old bytes back failed too: the range may
              // hold part of the new bytes
};

// Replaces the `size` bytes at `offset` of a file opened for ReadWrite with `data`, and
// waits until they are on the disk; `offset + size` must not exceed `length`, nor, for
// the old bytes to put back after a failure, `held`. All or nothing as far as the
// system allows: the blocks of the range are reserved before the first byte is written
// (NoRoom, nothing written, when the disk is full), and after a failed write or flush
// the old bytes are put back (Failed, or Unsealed when that fails too). Never extends
// the file, and never ends the process by a signal, also when another program shortens
// the file during the write.
WriteResult platformWriteInPlace(const OpenedFile& file, uint64_t offset, const uint8_t* data,
                                 uint64_t size);

// For tests: the next `count` flushes of platformWriteInPlace fail as a failing disk's
// flush would (UINT32_MAX: all of them, until called again with 0).
void platformFailFlushes(uint32_t count);

// The path of the file named as `path`'s file plus `suffix`, in the directory where that
// file really is: symbolic links on the way resolved (POSIX), or the name the system
// knows the opened file by (Windows), so that every spelling of one file gives one
// side file. Falls back to `path` plus `suffix` when the system cannot say.
std::string platformSidePath(const OpenedFile& file, const char* path, const char* suffix);

// Which file the system means, whatever its name: device and inode on POSIX, volume
// serial number and file index on Windows.
struct FileIdentity {
    uint64_t device;
    uint64_t index;
};

// What the system says of an opened file beyond its content.
struct FileFacts {
    FileIdentity identity;
    uint64_t links; // its names (hard links)
    bool mountRoot; // mounted over a name of its own (a bind mount of the file alone)
};

// The facts of the opened file; false when the system cannot say.
bool platformFileFacts(const OpenedFile& file, FileFacts& facts);

// What was found at a side file's path, before it is opened.
enum class SideKind {
    Missing,
    Regular,
    SymbolicLink,
    Directory,
    Other, // a FIFO, a device, a socket, or what cannot be looked at
};

struct SideFacts {
    SideKind kind;
    FileIdentity identity;
    uint64_t links;        // its names (hard links)
    bool ownerTrusted;     // owned by the running user, the owner of the file it belongs
                           // to, or the administrator
    bool othersMayWrite;   // another user may write it (its group or others, on POSIX)
    uint64_t size;         // its length in bytes
    std::string ownerName; // for messages
};

// Looks at what `path` names, without following a symbolic link and without opening
// it; `file` is the file the side file belongs to, whose owner it may have.
SideFacts platformProbeSideFile(const char* path, const OpenedFile& file);

enum class ReadResult {
    Ok,
    Missing, // no file of that name
    Failed,  // there is one, but it cannot be read whole
};

// Reads the whole side file `path` into `bytes` (freed with std::free), provided it is
// still the regular file `facts` describe, of that length: opened without following a
// symbolic link and without waiting, read once.
ReadResult platformReadSideFile(const char* path, const SideFacts& facts, uint8_t*& bytes);

// Pieces of bytes written one after another.
struct Piece {
    const uint8_t* data;
    uint64_t size;
};

enum class DurableResult {
    Ok,
    Exists, // a file of that name is there already; left alone
    NoRoom, // the disk is full; nothing is left behind
    Failed, // it cannot be created or written; nothing is left behind
};

// Creates `path`, which must not exist, with the pieces as its content, so that it
// appears whole or not at all: written as a file with no name (Linux) or under a
// temporary name beside it, flushed, and then given the name `path`, whose directory
// entry is flushed too; nothing that took the name meanwhile is replaced. Readable and
// writable by its owner alone, and not even that where `file`, the file it belongs to,
// is narrower (POSIX; on Windows the folder's permissions apply).
DurableResult platformCreateDurably(const char* path, const Piece* pieces, uint32_t count,
                                    const OpenedFile& file);

// Renames `from` to `to`, replacing what `to` names (a symbolic link itself, never what
// it leads to), and waits until the rename is on the disk. False when it fails.
bool platformRenameDurably(const char* from, const char* to);

// Cuts the regular file `path` to no bytes and waits until that is on the disk. False
// when it fails.
bool platformEmptyDurably(const char* path);

// Removes `path` and waits until its removal from the directory is on the disk. False
// when it cannot be removed.
bool platformRemoveDurably(const char* path);

// `argument` as a command typed at this system's prompt needs it: as it is where it
// holds nothing the shell would read otherwise, else quoted ('...' on POSIX, "..." on
// Windows).
std::string platformQuoteArgument(const char* argument);

// From now on a stop signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT;
// Ctrl+C and Ctrl+Break on Windows) first writes `line` to standard error. Not while the
// signals are held off, which they are to the end of the process once its work is on the
// disk: a stop then never ends it.
void platformAnnounceStops(const std::string& line);

// Holds off the signals that ask a process to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT;
// Ctrl+C and Ctrl+Break on Windows) from now on: one that comes meanwhile waits until
// platformReleaseStopSignals, and ends the process then. SIGKILL or a power cut cannot
// be held off; the journal is for them.
void platformHoldStopSignals();
void platformReleaseStopSignals();

// Reads up to `size` bytes from the start of the regular file that `path` names (through
// links) into `bytes`: the count read, 0 when there is no such file or it cannot be read.
// Never opens anything but a regular file, so a pipe or a device is left alone.
uint32_t platformReadStart(const char* path, uint8_t* bytes, uint32_t size);

// How an output file is written.
enum class OutputWay {
    Replacing, // a regular file, new or replacing an old one whose owner, group, mode, ACL
               // and extended attributes the new file has been given: written under a
               // temporary name beside the file the name leads to, and renamed over it
               // when complete
    InPlace,   // a regular file truncated and rewritten where it is, which keeps all it
               // has: one with other names (hard links), another user's, one whose ACL or
               // attributes a new file cannot be given, one in a directory where no file
               // can be created, or one whose rename was refused
    Direct,    // not a disk file (a pipe, a device): written as it comes
};

// An output file being written.
struct OutputFile {
    intptr_t handle; // descriptor or handle; -1 (invalid) once closed
    OutputWay way;
    bool canSkip;      // skipped bytes become a hole that reads back as zeros
    uint64_t position; // bytes written or skipped so far
    uint64_t device;   // the identity of the file written, to find it again for its removal
    uint64_t index;
    bool placed;           // Replacing: renamed over the name, complete
    intptr_t directory;    // Replacing, POSIX: the directory of the temporary file
    std::string temporary; // Replacing: the temporary file's path, for messages
    std::string tempName;  // Replacing: its name in `directory` (POSIX) or its path (Win32)
    std::string finalName; // Replacing: the name it is renamed to, in the same way
};

// Opens `path` for writing a new bitmap, in the way the file it names asks for (see
// OutputWay). A file that the user may not write is refused, as opening it for writing
// would refuse it. Replacing, a signal that ends the program (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT; on Windows, any end of the process) removes the temporary file first, from
// its creation until it is renamed or removed; the file `path` names is untouched until
// platformCloseOutput. False when it cannot be opened or the temporary file cannot be
// created (a full disk); nothing is left behind then.
bool platformCreateOutput(const char* path, OutputFile& out);

// Writes all `size` bytes, looping over partial writes. False on any failure.
bool platformWriteAll(OutputFile& out, const uint8_t* data, uint64_t size);

// Moves `size` bytes ahead without writing them; only where `canSkip`. They read back as
// zeros once a later write lies beyond them. False on failure.
bool platformSkipAhead(OutputFile& out, uint64_t size);

// Completes a wholly written output: a disk file is flushed to the disk and closed; a
// temporary one is then renamed over the name it replaces (`placed`), after which the
// signals above are held off to the end of the process, so that the run ends with the
// status of what it did. A rename the system refuses (a sticky directory, a file mounted
// over the name) is no failure: the temporary file's content is written into the old
// file in place instead, the signals held off from then on, and the output becomes
// InPlace. False when any of it fails, the close reporting a failure of earlier writes
// among them; the file `path` named is then as it was before the run (Replacing, unless
// the copy in place had begun), and platformRemoveOutput removes what was written.
bool platformCloseOutput(OutputFile& out);

enum class RemoveResult {
    Removed,
    NotAFile,      // a device or a pipe: there is nothing to remove
    OtherNames,    // the file has other names (hard links), which would keep it: left alone
    NotRemoved,    // `path` no longer leads to the file written, or the system refused
    TemporaryLeft, // the temporary file could not be removed
};

// Removes what a failed output wrote, closing it first if it is still open: a temporary
// file not yet renamed is removed, and the file `path` names is left as it was;
// otherwise the file written is removed through `path` (where `path` is a symbolic link,
// or a chain of them, the file they lead to, never a link).
RemoveResult platformRemoveOutput(OutputFile& out, const char* path);
