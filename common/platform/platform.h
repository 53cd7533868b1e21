// The thin layer between the tools and the operating system: an existing file read
// whole and rewritten in place, an output file created and written, and the signals of
// the process. POSIX and Win32 each implement it in their own file; nothing else
// includes a system header. The layer knows files, not what is in them.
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

// An existing file, opened whole. `bytes` holds what the file held when it was opened:
// a private copy (POSIX), or a read-only view of the file (Win32). Nothing ever writes
// through `bytes`; a rewrite goes through platformWriteInPlace.
struct OpenedFile {
    intptr_t handle;      // descriptor or handle
    intptr_t mapping;     // mapping handle where the system has one
    const uint8_t* bytes; // the file's content
    uint64_t length;      // bytes at `bytes`: the file's length when it was opened
};

enum class OpenResult {
    Ok,
    CantOpen, // missing, not a regular file, not accessible with the access asked, or,
              // for ReadWrite, a file that grants write permission to no one
    CantRead, // opened, but its content cannot be had (an empty file, for one)
};

// Opens an existing regular file with the access asked and makes its content readable.
// A read-only file (no write permission for anyone) is refused for ReadWrite before it
// is opened for writing, whoever runs the tool, as Windows refuses it to everyone. On
// failure nothing stays open.
OpenResult platformOpenFile(const char* path, FileAccess access, OpenedFile& file);

// Releases the content, the mapping and the file, in that order.
void platformCloseFile(OpenedFile& file);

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

// Whether the file still holds what it held when it was opened: the same length, and
// its first `checked` bytes (at most `length`) equal to `bytes`. False when it cannot be
// read back. Where `bytes` is a view of the file itself (Win32), the content is the
// file's by definition and only the length is compared.
bool platformFileUnchanged(const OpenedFile& file, uint64_t checked);

enum class WriteResult {
    Ok,
    NoRoom, // the disk has no room for blocks the range needs; nothing was written
    Failed, // the write or the flush failed, or the file was shortened meanwhile
};

// Replaces the `size` bytes at `offset` of a file opened for ReadWrite with `data`, and
// waits until they are on the disk; `offset + size` must not exceed `length`. All or
// nothing as far as the system allows: the blocks of the range are reserved before the
// first byte is written (NoRoom, nothing written, when the disk is full), and after a
// failed write or flush the old bytes are put back (Failed; only a disk that fails that
// too can keep part of the new ones). Never extends the file, and never ends the process
// by a signal, also when another program shortens the file during the write.
WriteResult platformWriteInPlace(const OpenedFile& file, uint64_t offset, const uint8_t* data,
                                 uint64_t size);

// For tests: while set, every flush of platformWriteInPlace fails as a failing disk's
// flush would, and the old bytes are put back.
void platformFailFlushes(bool fail);

// Reads up to `size` bytes from the start of the regular file that `path` names (through
// links) into `bytes`: the count read, 0 when there is no such file or it cannot be read.
// Never opens anything but a regular file, so a pipe or a device is left alone.
uint32_t platformReadStart(const char* path, uint8_t* bytes, uint32_t size);

// How an output file is written.
enum class OutputWay {
    Replacing, // a regular file, new or replacing an old one: written under a temporary
               // name beside the file the name leads to, and renamed over it when complete
    InPlace,   // a regular file truncated and rewritten where it is: one with other names
               // (hard links), or in a directory where no file can be created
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
// status of what it did. False when any of it fails, the close reporting a failure of
// earlier writes among them; the file `path` named is then as it was before the run
// (Replacing), and platformRemoveOutput removes what was written.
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
