#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

HANDLE handleOf(intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

intptr_t valueOf(HANDLE handle)
{
    return reinterpret_cast<intptr_t>(handle);
}

// Both tools let other programs (the game, an editor) keep the XY file open meanwhile.
const DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// WriteFile counts in 32 bits, and pipes and the console refuse very large writes;
// 16 MiB at a time suits every kind of output.
const uint64_t WRITE_CHUNK = uint64_t(1) << 24;

// ReadFile counts in 32 bits; 16 MiB at a time keeps each call short.
const uint64_t READ_CHUNK = uint64_t(1) << 24;

// Reads up to `size` bytes at `offset`; stops early only at the end of the file. The
// count read, or -1 on failure.
int64_t readAt(HANDLE file, uint8_t* to, uint64_t size, uint64_t offset)
{
    uint64_t done = 0;
    while (done < size) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset + done);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        DWORD want = DWORD(size - done < READ_CHUNK ? size - done : READ_CHUNK);
        DWORD got = 0;
        if (!ReadFile(file, to + done, want, &got, &at))
            return GetLastError() == ERROR_HANDLE_EOF ? int64_t(done) : -1;
        if (got == 0)
            break;
        done += got;
    }
    return int64_t(done);
}

// The whole file, for LockFileEx: every byte there is and may ever be.
const DWORD WHOLE_LOW = MAXDWORD;
const DWORD WHOLE_HIGH = MAXDWORD;

// Whether `path` names the same file as the open `handle`.
Identity identifyHandle(HANDLE handle, const char* path)
{
    // No access asked, only the file's attributes: that never conflicts with the way
    // another program shares the file. FILE_FLAG_BACKUP_SEMANTICS lets a directory open
    // too, so that it compares as a different file.
    HANDLE named = CreateFileA(path, 0, SHARE_READ_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return Identity::Different;
    BY_HANDLE_FILE_INFORMATION handleInfo;
    BY_HANDLE_FILE_INFORMATION namedInfo;
    bool known = GetFileInformationByHandle(handle, &handleInfo) != 0 &&
                 GetFileInformationByHandle(named, &namedInfo) != 0;
    CloseHandle(named);
    // Names can differ in case, in short and long forms, through links or drive
    // letters; the volume and the index within it name the file itself.
    bool same = known && handleInfo.dwVolumeSerialNumber == namedInfo.dwVolumeSerialNumber &&
                handleInfo.nFileIndexHigh == namedInfo.nFileIndexHigh &&
                handleInfo.nFileIndexLow == namedInfo.nFileIndexLow;
    return same ? Identity::Same : Identity::Different;
}

// Writes `size` bytes at `offset` through the file handle; false, with the system's
// error in `error`, on any failure.
bool writeAt(HANDLE file, uint64_t offset, const uint8_t* data, uint64_t size, DWORD& error)
{
    while (size > 0) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD want = DWORD(size < WRITE_CHUNK ? size : WRITE_CHUNK);
        DWORD done = 0;
        if (!WriteFile(file, data, want, &done, &at) || done == 0) {
            error = GetLastError();
            return false;
        }
        offset += done;
        data += done;
        size -= done;
    }
    return true;
}

// How many more flushes fail, as a test asks.
uint32_t flushesToFail = 0;

bool failThisFlush()
{
    if (flushesToFail == 0)
        return false;
    if (flushesToFail != UINT32_MAX)
        --flushesToFail;
    return true;
}

bool flushFile(HANDLE file)
{
    return !failThisFlush() && FlushFileBuffers(file) != 0;
}

} // namespace

void platformIgnoreWriteSignals()
{
    // Windows raises no signal for a broken pipe or a file-size limit: the WriteFile
    // fails, and the tools report it.
}

OpenResult platformOpenFile(const char* path, FileAccess access, OpenedFile& file)
{
    bool writable = access == FileAccess::ReadWrite;
    DWORD wanted = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Windows refuses to open a read-only file for writing to anyone; said here too, for
    // systems that emulate it less strictly (Wine lets root write one).
    DWORD attributes = GetFileAttributesA(path);
    if (writable && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return OpenResult::CantOpen;
    // A directory fails here, as it needs FILE_FLAG_BACKUP_SEMANTICS to be opened.
    HANDLE handle = CreateFileA(path, wanted, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return OpenResult::CantOpen;
    // Devices such as NUL or CON open like files, but only a disk file holds content;
    // refused like a directory, as on POSIX.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return OpenResult::CantOpen;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || size.QuadPart <= 0) {
        CloseHandle(handle);
        return OpenResult::CantRead;
    }
    file = OpenedFile{valueOf(handle), nullptr, 0, uint64_t(size.QuadPart)};
    return OpenResult::Ok;
}

bool platformReadPrefix(OpenedFile& file, uint64_t upTo)
{
    // Read into memory of our own rather than mapped: a 32-bit process has no room to
    // map a large file whole, and a copy is what the content check compares the file
    // with later.
    uint64_t want = upTo < file.length ? upTo : file.length;
    if (want <= file.held)
        return file.held > 0;
    if (want > SIZE_MAX)
        return false;
    uint8_t* grown =
        static_cast<uint8_t*>(std::realloc(const_cast<uint8_t*>(file.bytes), size_t(want)));
    if (grown == nullptr)
        return false;
    file.bytes = grown;
    int64_t got = readAt(handleOf(file.handle), grown + file.held, want - file.held, file.held);
    if (got < 0)
        return false;
    file.held += uint64_t(got);
    // Shorter than it was: another program cut it meanwhile.
    if (file.held < want)
        file.length = file.held;
    return file.held > 0;
}

void platformCloseFile(OpenedFile& file)
{
    std::free(const_cast<uint8_t*>(file.bytes));
    HANDLE handle = handleOf(file.handle);
    // Closing would let the lock go too, but only when the system gets round to it.
    OVERLAPPED whole = {};
    UnlockFileEx(handle, 0, WHOLE_LOW, WHOLE_HIGH, &whole);
    CloseHandle(handle);
    file.bytes = nullptr;
    file.held = 0;
    file.handle = valueOf(INVALID_HANDLE_VALUE);
}

LockResult platformLockFile(const OpenedFile& file, LockKind kind, uint32_t waitMs)
{
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (kind == LockKind::Exclusive)
        flags |= LOCKFILE_EXCLUSIVE_LOCK;
    ULONGLONG start = GetTickCount64();
    for (;;) {
        OVERLAPPED whole = {};
        if (LockFileEx(handleOf(file.handle), flags, 0, WHOLE_LOW, WHOLE_HIGH, &whole))
            return LockResult::Locked;
        // A file system without locks cannot be locked by anyone; the run goes on as it
        // would have without them.
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return LockResult::Locked;
        if (GetTickCount64() - start >= waitMs)
            return LockResult::Busy;
        Sleep(LOCK_RETRY_MS);
    }
}

Identity platformIdentify(const OpenedFile& file, const char* path)
{
    return identifyHandle(handleOf(file.handle), path);
}

Identity platformIdentifyStandardOutput(const char* path)
{
    // A console, NUL or a pipe keeps nothing a path could name and spoil.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE ||
        GetFileType(output) != FILE_TYPE_DISK)
        return Identity::Different;
    return identifyHandle(output, path);
}

bool platformFileUnchanged(const OpenedFile& file, uint64_t checked)
{
    HANDLE handle = handleOf(file.handle);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || uint64_t(size.QuadPart) != file.length)
        return false;
    uint64_t end = checked < file.held ? checked : file.held;
    uint8_t piece[65536];
    for (uint64_t at = 0; at < end; at += sizeof piece) {
        uint64_t want = end - at < sizeof piece ? end - at : sizeof piece;
        if (readAt(handle, piece, want, at) != int64_t(want) ||
            std::memcmp(piece, file.bytes + at, size_t(want)) != 0)
            return false;
    }
    return true;
}

WriteResult platformWriteInPlace(const OpenedFile& file, uint64_t offset, const uint8_t* data,
                                 uint64_t size)
{
    // The old bytes must be at hand to be put back.
    uint64_t end = file.length < file.held ? file.length : file.held;
    if (offset > end || size > end - offset)
        return WriteResult::Failed;
    if (size == 0)
        return WriteResult::Ok;
    HANDLE handle = handleOf(file.handle);
    // Through the handle, not a view: a disk without room, or a network share gone,
    // fails WriteFile with an error, where a store into a view raises an in-page
    // exception that ends the process.
    DWORD error = 0;
    if (writeAt(handle, offset, data, size, error) && flushFile(handle))
        return WriteResult::Ok;
    DWORD ignored = 0;
    bool restored = writeAt(handle, offset, file.bytes + offset, size, ignored);
    restored = flushFile(handle) && restored;
    if (!restored)
        return WriteResult::Unsealed;
    bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    return full ? WriteResult::NoRoom : WriteResult::Failed;
}

void platformFailFlushes(uint32_t count)
{
    flushesToFail = count;
}

std::string platformSidePath(const OpenedFile& file, const char* path, const char* suffix)
{
    // The name the system knows the file by: long names, the real case, links followed.
    char name[MAX_PATH + 8];
    DWORD length = GetFinalPathNameByHandleA(handleOf(file.handle), name, sizeof name,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof name)
        return std::string(path) + suffix;
    std::string found(name, length);
    // "\\?\C:\dir\file" is "C:\dir\file", "\\?\UNC\server\share" is "\\server\share".
    if (found.rfind("\\\\?\\UNC\\", 0) == 0)
        found = "\\\\" + found.substr(8);
    else if (found.rfind("\\\\?\\", 0) == 0)
        found = found.substr(4);
    return found + suffix;
}

DurableResult platformCreateDurably(const char* path, const Piece* pieces, uint32_t count)
{
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? DurableResult::Exists
               : error == ERROR_DISK_FULL                                  ? DurableResult::NoRoom
                                                                           : DurableResult::Failed;
    }
    DWORD error = 0;
    bool written = true;
    uint64_t at = 0;
    for (uint32_t i = 0; written && i < count; ++i) {
        written = writeAt(file, at, pieces[i].data, pieces[i].size, error);
        at += pieces[i].size;
    }
    // A directory's entries are flushed with the file on Windows' file systems.
    if (written && !FlushFileBuffers(file)) {
        written = false;
        error = GetLastError();
    }
    CloseHandle(file);
    if (written)
        return DurableResult::Ok;
    DeleteFileA(path);
    bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    return full ? DurableResult::NoRoom : DurableResult::Failed;
}

ReadResult platformReadSideFile(const char* path, uint8_t*& bytes, uint64_t& size)
{
    bytes = nullptr;
    size = 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? ReadResult::Missing : ReadResult::Failed;
    }
    LARGE_INTEGER length;
    ReadResult result = ReadResult::Failed;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &length) &&
        uint64_t(length.QuadPart) < SIZE_MAX) {
        size = uint64_t(length.QuadPart);
        // One byte more than the file: a file grown meanwhile shows as a longer read.
        bytes = static_cast<uint8_t*>(std::malloc(size_t(size) + 1));
        if (bytes != nullptr && readAt(file, bytes, size + 1, 0) == int64_t(size))
            result = ReadResult::Ok;
    }
    CloseHandle(file);
    if (result != ReadResult::Ok) {
        std::free(bytes);
        bytes = nullptr;
    }
    return result;
}

bool platformRemoveDurably(const char* path)
{
    return DeleteFileA(path) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

namespace
{

// Ctrl+C and Ctrl+Break wait while the write-back holds them off. Closing the console
// or logging off ends the process after the handler all the same; the journal is for
// that.
BOOL WINAPI holdStop(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

void platformHoldStopSignals()
{
    SetConsoleCtrlHandler(holdStop, TRUE);
}

void platformReleaseStopSignals()
{
    SetConsoleCtrlHandler(holdStop, FALSE);
}

bool platformCreateOutput(const char* path, OutputFile& out)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, SHARE_READ_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // NUL, CON or a pipe can be written but not removed afterwards. No output skips:
    // holes need the file marked sparse, and a FAT disk has none at all.
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    uint64_t index = regular ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
    out = OutputFile{valueOf(file), regular, false, 0, regular ? info.dwVolumeSerialNumber : 0,
                     index};
    return true;
}

bool platformWriteAll(OutputFile& out, const uint8_t* data, uint64_t size)
{
    while (size > 0) {
        DWORD want = DWORD(size < WRITE_CHUNK ? size : WRITE_CHUNK);
        DWORD done = 0;
        if (!WriteFile(handleOf(out.handle), data, want, &done, nullptr) || done == 0)
            return false;
        data += done;
        size -= done;
        out.position += done;
    }
    return true;
}

bool platformSkipAhead(OutputFile& out, uint64_t size)
{
    (void)out;
    (void)size;
    return false; // no output can skip here
}

bool platformCloseOutput(OutputFile& out)
{
    BOOL closed = CloseHandle(handleOf(out.handle));
    out.handle = valueOf(INVALID_HANDLE_VALUE);
    return closed != 0;
}

RemoveResult platformRemoveOutput(const OutputFile& out, const char* path)
{
    if (!out.isRegular)
        return RemoveResult::NotAFile;
    // Opened through the links, as the output was: the disposition deletes the file the
    // handle names, never a link on the way.
    HANDLE file = CreateFileA(path, DELETE, SHARE_READ_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return RemoveResult::NotRemoved;
    BY_HANDLE_FILE_INFORMATION info;
    bool found = GetFileInformationByHandle(file, &info) &&
                 info.dwVolumeSerialNumber == out.device &&
                 (uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == out.index;
    RemoveResult result = RemoveResult::NotRemoved;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (found && info.nNumberOfLinks > 1)
        result = RemoveResult::OtherNames;
    else if (found && SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                 sizeof disposition))
        result = RemoveResult::Removed;
    CloseHandle(file);
    return result;
}
