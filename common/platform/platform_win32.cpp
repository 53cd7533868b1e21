#include "platform.h"
#include "platform_shared.h"

#define WIN32_LEAN_AND_MEAN
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

// Whether `path` names the disk file that the standard handle `id` writes to. A console,
// NUL or a pipe keeps nothing a path could name and spoil.
Identity identifyStandardHandle(DWORD id, const char* path)
{
    HANDLE output = GetStdHandle(id);
    if (output == nullptr || output == INVALID_HANDLE_VALUE ||
        GetFileType(output) != FILE_TYPE_DISK)
        return Identity::Different;
    return identifyHandle(output, path);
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

bool platformOpenMissingStandardStreams()
{
    // The C runtime counts descriptors 0 to 2 as open whatever handles the process was
    // given, and the tools open files through handles, never descriptors: no file can
    // take a standard stream's place here. A stream started without a handle would fail
    // every write instead; on the null device, as on POSIX, its messages are discarded
    // rather than reported as lost.
    struct Stream {
        DWORD id;
        FILE* file;
        const char* mode;
    };
    const Stream streams[] = {
        {STD_INPUT_HANDLE, stdin, "r"},
        {STD_OUTPUT_HANDLE, stdout, "w"},
        {STD_ERROR_HANDLE, stderr, "w"},
    };
    for (const Stream& stream : streams) {
        HANDLE handle = GetStdHandle(stream.id);
        bool missing = handle == nullptr || handle == INVALID_HANDLE_VALUE;
        if (missing && std::freopen("NUL", stream.mode, stream.file) == nullptr)
            return false;
    }
    return true;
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

int64_t readFileAt(intptr_t handle, uint8_t* to, uint64_t size, uint64_t offset)
{
    return readAt(handleOf(handle), to, size, offset);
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
    return identifyStandardHandle(STD_OUTPUT_HANDLE, path);
}

Identity platformIdentifyStandardError(const char* path)
{
    return identifyStandardHandle(STD_ERROR_HANDLE, path);
}

bool platformFileUnchanged(const OpenedFile& file, uint64_t checked)
{
    HANDLE handle = handleOf(file.handle);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || uint64_t(size.QuadPart) != file.length)
        return false;
    return fileBeginsWith(file.handle, file.bytes, checked < file.held ? checked : file.held);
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

// The line that Ctrl+C or Ctrl+Break writes before the process ends.
std::string stopLine;

// Installed first, so that it runs after holdStop, which keeps the stop from coming this
// far while it is installed; declining the event lets the system end the process.
BOOL WINAPI announceStop(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), stopLine.data(), DWORD(stopLine.size()), &written,
                  nullptr);
    }
    return FALSE;
}

} // namespace

void platformAnnounceStops(const std::string& line)
{
    // Written by the console's own thread: the text is set before the handler is.
    stopLine = line;
    // Standard error takes lines that end in CR LF, as printf gives them on Windows.
    for (size_t at = stopLine.find('\n'); at != std::string::npos; at = stopLine.find('\n', at + 2))
        stopLine.insert(at, 1, '\r');
    SetConsoleCtrlHandler(announceStop, TRUE);
}

void platformHoldStopSignals()
{
    SetConsoleCtrlHandler(holdStop, TRUE);
}

void platformReleaseStopSignals()
{
    SetConsoleCtrlHandler(holdStop, FALSE);
}

namespace
{

// Names in the device namespace (\\.\pipe\NAME, \\.\COM1) are never probed: opening a
// named pipe, even only to look at it, would take the server's connection.
bool isDeviceName(const char* path)
{
    return (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
           path[2] == '.' && (path[3] == '\\' || path[3] == '/');
}

// Creates `path` or truncates the file it names, and writes it there: the way a pipe or
// a device is written, and a file that cannot be replaced.
bool openInPlace(const char* path, OutputFile& out)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, SHARE_READ_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // NUL, CON or a pipe can be written but not removed afterwards. No output skips:
    // holes need the file marked sparse, and a FAT disk has none at all.
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    out = OutputFile{};
    out.handle = valueOf(file);
    out.way = regular ? OutputWay::InPlace : OutputWay::Direct;
    out.device = regular ? info.dwVolumeSerialNumber : 0;
    out.index = regular ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
    out.directory = -1;
    return true;
}

// The path of the file an open handle names, through every link, in the DOS form;
// `path` itself when the system cannot tell.
std::string finalPathOf(HANDLE file, const char* path)
{
    char found[MAX_PATH + 8];
    DWORD length = GetFinalPathNameByHandleA(file, found, sizeof found,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof found)
        return path;
    std::string final(found, length);
    // "\\?\C:\dir\map.bmp" reads as "C:\dir\map.bmp" in every call that takes a path.
    if (final.rfind("\\\\?\\", 0) == 0 && final.size() > 6 && final[5] == ':')
        final.erase(0, 4);
    return final;
}

// Six letters or digits that differ from call to call, for a temporary file's name.
std::string randomLetters()
{
    static uint64_t calls = 0;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return lettersOf(uint64_t(now.QuadPart) ^ uint64_t(GetCurrentProcessId()) << 32 ^
                     ++calls * 0x9E3779B97F4A7C15ull);
}

// The longest part of the replaced file's name kept in the temporary file's name.
constexpr size_t KEPT_NAME = 200;

bool markForDeletion(HANDLE file, bool mark)
{
    FILE_DISPOSITION_INFO disposition = {BOOLEAN(mark ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

} // namespace

uint32_t platformReadStart(const char* path, uint8_t* bytes, uint32_t size)
{
    if (isDeviceName(path))
        return 0;
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE file = CreateFileA(path, GENERIC_READ, SHARE_READ_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD got = 0;
    if (GetFileType(file) != FILE_TYPE_DISK || !ReadFile(file, bytes, size, &got, nullptr))
        got = 0;
    CloseHandle(file);
    return uint32_t(got);
}

bool platformCreateOutput(const char* path, OutputFile& out)
{
    if (isDeviceName(path))
        return openInPlace(path, out);
    // No access asked, only what the file is; through links, as the output is written.
    HANDLE probe = CreateFileA(path, 0, SHARE_READ_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::string target = path;
    if (probe == INVALID_HANDLE_VALUE) {
        // Not a missing file (a missing directory, a name refused): the plain creation
        // fails with it, as it always did.
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return openInPlace(path, out);
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        bool disk = GetFileType(probe) == FILE_TYPE_DISK &&
                    GetFileInformationByHandle(probe, &info) &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        // A read-only file is refused, as opening it for writing would refuse it; one
        // with other names is rewritten where it is, lest its names be parted.
        bool readOnly = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        bool linked = disk && info.nNumberOfLinks > 1;
        // The file a symbolic link leads to is the one replaced; the link stays. Asked
        // of every file, since not every system marks its links as reparse points.
        if (disk)
            target = finalPathOf(probe, path);
        CloseHandle(probe);
        if (readOnly)
            return false;
        if (!disk || linked)
            return openInPlace(path, out);
    }
    size_t separator = target.find_last_of("\\/:");
    std::string directory = separator == std::string::npos ? "" : target.substr(0, separator + 1);
    std::string name = separator == std::string::npos ? target : target.substr(separator + 1);
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string temporary;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE &&
                          (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
         ++attempt) {
        temporary = directory + "." + name.substr(0, KEPT_NAME) + ".skydump-" + randomLetters();
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (file == INVALID_HANDLE_VALUE)
        return error == ERROR_ACCESS_DENIED ? openInPlace(path, out) : false;
    // Deleted when its handle closes, however the process ends (Ctrl+C, a closed console,
    // a kill), until the disposition is lifted for the rename.
    markForDeletion(file, true);
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(file, &info) != 0;
    out = OutputFile{};
    out.handle = valueOf(file);
    out.way = OutputWay::Replacing;
    out.device = known ? info.dwVolumeSerialNumber : 0;
    out.index = known ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
    out.directory = -1;
    out.temporary = temporary;
    out.tempName = temporary;
    out.finalName = target;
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

namespace
{

// A replacement the system refuses rather than one that failed: the old file is open in
// a program that does not share its deletion, or its folder lets no file be renamed.
bool isRefusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// The temporary file, complete and flushed, could not take the old file's place: its
// content is written into the old file in place, which keeps all it has, and the
// temporary file goes. The output is then written in place; false when any of it fails.
bool copyIntoOldFile(OutputFile& out)
{
    HANDLE from = CreateFileA(out.tempName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    HANDLE to = from == INVALID_HANDLE_VALUE
                    ? INVALID_HANDLE_VALUE
                    : CreateFileA(out.finalName.c_str(), GENERIC_WRITE, SHARE_READ_WRITE, nullptr,
                                  TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (to == INVALID_HANDLE_VALUE) {
        if (from != INVALID_HANDLE_VALUE)
            CloseHandle(from);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool copied = GetFileInformationByHandle(to, &info) != 0;
    out.way = OutputWay::InPlace;
    out.device = copied ? info.dwVolumeSerialNumber : 0;
    out.index = copied ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
    const DWORD PIECE = 1 << 20;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[PIECE]);
    copied = copied && piece != nullptr;
    for (uint64_t at = 0; copied;) {
        DWORD got = 0;
        if (!ReadFile(from, piece.get(), PIECE, &got, nullptr)) {
            copied = false;
            break;
        }
        if (got == 0)
            break;
        DWORD error = 0;
        copied = writeAt(to, at, piece.get(), got, error);
        at += got;
    }
    copied = copied && FlushFileBuffers(to) != 0;
    copied = CloseHandle(to) != 0 && copied;
    CloseHandle(from);
    DeleteFileA(out.tempName.c_str());
    return copied;
}

} // namespace

bool platformCloseOutput(OutputFile& out)
{
    HANDLE file = handleOf(out.handle);
    // A disk file is on the disk before the run says it is written. A temporary file
    // whose flush failed goes with its handle.
    bool flushed = out.way == OutputWay::Direct || FlushFileBuffers(file) != 0;
    if (flushed && out.way == OutputWay::Replacing)
        flushed = markForDeletion(file, false);
    bool closed = CloseHandle(file) != 0;
    out.handle = valueOf(INVALID_HANDLE_VALUE);
    if (!flushed || !closed || out.way != OutputWay::Replacing)
        return flushed && closed;
    // Held off from here on, as on POSIX: once the new bitmap has its name, the run has
    // done its work, and a Ctrl+C must not end it with the interrupt's status.
    platformHoldStopSignals();
    // ReplaceFile puts the new file in the old one's place with the old one's attributes,
    // ACL and streams, which a rename would drop; a new bitmap has no old file to keep.
    out.placed = ReplaceFileA(out.finalName.c_str(), out.tempName.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    DWORD error = out.placed ? 0 : GetLastError();
    if (!out.placed && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
        out.placed = MoveFileExA(out.tempName.c_str(), out.finalName.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    else if (!out.placed && isRefusal(error) && copyIntoOldFile(out))
        return true;
    if (!out.placed)
        platformReleaseStopSignals();
    return out.placed;
}

RemoveResult platformRemoveOutput(OutputFile& out, const char* path)
{
    if (handleOf(out.handle) != INVALID_HANDLE_VALUE) {
        CloseHandle(handleOf(out.handle));
        out.handle = valueOf(INVALID_HANDLE_VALUE);
    }
    if (out.way == OutputWay::Direct)
        return RemoveResult::NotAFile;
    if (out.way == OutputWay::Replacing && !out.placed) {
        // Gone already where its handle took it along.
        bool removed = DeleteFileA(out.tempName.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
        return removed ? RemoveResult::Removed : RemoveResult::TemporaryLeft;
    }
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
    if (found && info.nNumberOfLinks > 1)
        result = RemoveResult::OtherNames;
    else if (found && markForDeletion(file, true))
        result = RemoveResult::Removed;
    CloseHandle(file);
    return result;
}

bool platformFileFacts(const OpenedFile& file, FileFacts& facts)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handleOf(file.handle), &info))
        return false;
    facts = FileFacts{
        {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow},
        info.nNumberOfLinks,
        false};
    return true;
}

namespace
{

// The owner of the file that `handle` (opened with READ_CONTROL) or `path` names, in
// `descriptor` (freed with LocalFree); null when the system keeps none (FAT) or cannot
// say.
PSID ownerOf(HANDLE handle, const char* path, PSECURITY_DESCRIPTOR& descriptor)
{
    PSID owner = nullptr;
    descriptor = nullptr;
    DWORD error = handle != INVALID_HANDLE_VALUE
                      ? GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                        nullptr, nullptr, nullptr, &descriptor)
                      : GetNamedSecurityInfoA(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                              &owner, nullptr, nullptr, nullptr, &descriptor);
    return error == ERROR_SUCCESS ? owner : nullptr;
}

// Whether `owner` is the user running the program, or the administrators or the
// system, who may do anything anyway.
bool isThisUserOrAdministrator(PSID owner)
{
    if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(owner, WinLocalSystemSid))
        return true;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    bool same = buffer != nullptr &&
                GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
                EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid);
    CloseHandle(token);
    return same;
}

std::string accountName(PSID owner)
{
    char name[256];
    char domain[256];
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    if (LookupAccountSidA(nullptr, owner, name, &nameSize, domain, &domainSize, &use))
        return name;
    return "another user";
}

} // namespace

SideFacts platformProbeSideFile(const char* path, const OpenedFile& file)
{
    SideFacts facts{SideKind::Missing, {0, 0}, 0, true, false, 0, {}};
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            facts.kind = SideKind::Other;
        return facts;
    }
    // Looked at, not followed: a link or junction is itself what is there.
    HANDLE handle = CreateFileA(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                SHARE_READ_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        facts.kind = SideKind::Other;
        return facts;
    }
    facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                     ? SideKind::SymbolicLink
                 : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? SideKind::Directory
                 : GetFileType(handle) != FILE_TYPE_DISK                   ? SideKind::Other
                                                                           : SideKind::Regular;
    facts.identity = FileIdentity{info.dwVolumeSerialNumber,
                                  uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    facts.links = info.nNumberOfLinks;
    facts.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = ownerOf(handle, path, descriptor);
    CloseHandle(handle);
    // A volume that keeps no owners (FAT) has none to tell apart; its folder's access is
    // all there is.
    if (owner != nullptr) {
        facts.ownerName = accountName(owner);
        facts.ownerTrusted = isThisUserOrAdministrator(owner);
        if (!facts.ownerTrusted) {
            PSECURITY_DESCRIPTOR xyDescriptor = nullptr;
            std::string xyPath = platformSidePath(file, "", "");
            PSID xyOwner = ownerOf(INVALID_HANDLE_VALUE, xyPath.c_str(), xyDescriptor);
            facts.ownerTrusted = xyOwner != nullptr && EqualSid(owner, xyOwner);
            LocalFree(xyDescriptor);
        }
    } else {
        facts.ownerName = "no one";
    }
    LocalFree(descriptor);
    return facts;
}

ReadResult platformReadSideFile(const char* path, const SideFacts& facts, uint8_t*& bytes)
{
    bytes = nullptr;
    HANDLE file = CreateFileA(path, GENERIC_READ, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? ReadResult::Missing : ReadResult::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool same =
        GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        info.dwVolumeSerialNumber == facts.identity.device &&
        (uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == facts.identity.index &&
        (uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow) == facts.size &&
        facts.size < SIZE_MAX;
    ReadResult result = ReadResult::Failed;
    if (same) {
        // One byte more than the file: a file grown meanwhile shows as a longer read.
        bytes = static_cast<uint8_t*>(std::malloc(size_t(facts.size) + 1));
        if (bytes != nullptr && readAt(file, bytes, facts.size + 1, 0) == int64_t(facts.size))
            result = ReadResult::Ok;
    }
    CloseHandle(file);
    if (result != ReadResult::Ok) {
        std::free(bytes);
        bytes = nullptr;
    }
    return result;
}

DurableResult platformCreateDurably(const char* path, const Piece* pieces, uint32_t count,
                                    const OpenedFile& file)
{
    // Its folder's permissions are what keeps other users from it on Windows.
    (void)file;
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        return DurableResult::Exists;
    std::string temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE &&
                          (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
         ++attempt) {
        temporary = std::string(path) + "-" + randomLetters();
        handle = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (handle == INVALID_HANDLE_VALUE)
        return error == ERROR_DISK_FULL ? DurableResult::NoRoom : DurableResult::Failed;
    bool written = true;
    uint64_t at = 0;
    for (uint32_t i = 0; written && i < count; ++i) {
        written = writeAt(handle, at, pieces[i].data, pieces[i].size, error);
        at += pieces[i].size;
    }
    if (written && !FlushFileBuffers(handle)) {
        written = false;
        error = GetLastError();
    }
    CloseHandle(handle);
    // Without MOVEFILE_REPLACE_EXISTING: nothing that took the name meanwhile is replaced.
    if (written && !MoveFileExA(temporary.c_str(), path, MOVEFILE_WRITE_THROUGH)) {
        written = false;
        error = GetLastError();
    }
    if (written)
        return DurableResult::Ok;
    DeleteFileA(temporary.c_str());
    bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return full ? DurableResult::NoRoom : taken ? DurableResult::Exists : DurableResult::Failed;
}

bool platformRenameDurably(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool platformEmptyDurably(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, SHARE_READ_WRITE, nullptr, TRUNCATE_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool emptied = GetFileType(file) == FILE_TYPE_DISK && FlushFileBuffers(file);
    return CloseHandle(file) && emptied;
}

std::string platformQuoteArgument(const char* argument)
{
    // What cmd.exe reads as more than a name: blanks, its operators, its variables.
    bool quote = argument[0] == '\0' || std::strpbrk(argument, " \t&|<>^()%!,;=") != nullptr;
    if (!quote)
        return argument;
    // Built piece by piece: GCC 12 takes `"\"" + text` for an overlapping copy of an
    // impossible size and warns (-Wrestrict).
    std::string quoted;
    quoted.push_back('"');
    quoted.append(argument);
    quoted.push_back('"');
    return quoted;
}
