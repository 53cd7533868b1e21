// The thin layer between the tools and the operating system: an existing file read
// whole and rewritten in place, an output file created and written, and the signals of
// the process. POSIX and Win32 each implement it in their own file; nothing else
// includes a system header. The layer knows files, not what is in them.
#pragma once

#include <cstdint>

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

// An output file being written.
struct OutputFile {
    intptr_t handle;
    bool isRegular;    // a regular (disk) file: it can be removed when its writing fails
    bool canSkip;      // skipped bytes become a hole that reads back as zeros
    uint64_t position; // bytes written or skipped so far
    uint64_t device;   // the file's identity, to find it again for its removal
    uint64_t index;
};

// Creates `path`, or truncates it if it exists. False when it cannot be created.
bool platformCreateOutput(const char* path, OutputFile& out);

// Writes all `size` bytes, looping over partial writes. False on any failure.
bool platformWriteAll(OutputFile& out, const uint8_t* data, uint64_t size);

// Moves `size` bytes ahead without writing them; only where `canSkip`. They read back as
// zeros once a later write lies beyond them. False on failure.
bool platformSkipAhead(OutputFile& out, uint64_t size);

// Closes the output; false when the close reports a failure of earlier writes.
bool platformCloseOutput(OutputFile& out);

enum class RemoveResult {
    Removed,
    NotAFile,   // a device or a pipe: there is nothing to remove
    OtherNames, // the file has other names (hard links), which would keep it: left alone
    NotRemoved, // `path` no longer leads to the file written, or the system refused
};

// Removes the file that `out` wrote (closed by now) through `path`: where `path` is a
// symbolic link, or a chain of them, the file they lead to, never a link.
RemoveResult platformRemoveOutput(const OutputFile& out, const char* path);
