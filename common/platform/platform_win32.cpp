#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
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

// The bytes of the view that are really there. The length is read once the mapping
// exists, because from then on the file cannot shrink below the mapped size; a file
// grown meanwhile by another program is seen only as far as the view reaches.
uint64_t viewedLength(HANDLE file, const void* view)
{
    LARGE_INTEGER size;
    MEMORY_BASIC_INFORMATION region;
    if (!GetFileSizeEx(file, &size) || VirtualQuery(view, &region, sizeof region) == 0)
        return 0;
    uint64_t length = uint64_t(size.QuadPart);
    return length < region.RegionSize ? length : uint64_t(region.RegionSize);
}

// Maps all of an open disk file read-only: the view, and its length in `length`; null
// when the file is empty, too large for the address space, or cannot be mapped.
const uint8_t* mapWhole(HANDLE file, HANDLE& mapping, uint64_t& length)
{
    // An empty file has nothing to map (the system refuses a mapping of size 0), and a
    // 32-bit process cannot map a file of 4 GiB or more whole.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0 || uint64_t(size.QuadPart) > SIZE_MAX)
        return nullptr;
    mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr)
        return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    length = view != nullptr ? viewedLength(file, view) : 0;
    if (length == 0) {
        if (view != nullptr)
            UnmapViewOfFile(view);
        CloseHandle(mapping);
        return nullptr;
    }
    return static_cast<const uint8_t*>(view);
}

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

// Set while a test asks every flush to fail.
bool failFlushes = false;

bool flushFile(HANDLE file)
{
    return !failFlushes && FlushFileBuffers(file) != 0;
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
    // The view is read-only in both modes: a rewrite goes through the file handle.
    HANDLE mapping = nullptr;
    uint64_t length = 0;
    const uint8_t* view = mapWhole(handle, mapping, length);
    if (view == nullptr) {
        CloseHandle(handle);
        return OpenResult::CantRead;
    }
    file = OpenedFile{valueOf(handle), valueOf(mapping), view, length};
    return OpenResult::Ok;
}

void platformCloseFile(OpenedFile& file)
{
    UnmapViewOfFile(file.bytes);
    CloseHandle(handleOf(file.mapping));
    CloseHandle(handleOf(file.handle));
    file.bytes = nullptr;
    file.mapping = valueOf(nullptr);
    file.handle = valueOf(INVALID_HANDLE_VALUE);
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
    // The view is the file: its bytes are what the file holds now, so only the length
    // can tell. A mapped file cannot be shortened, nor, opened without FILE_SHARE_DELETE,
    // renamed over; another program can only rewrite it in place, which the tools, taking
    // no lock, cannot see.
    (void)checked;
    LARGE_INTEGER size;
    return GetFileSizeEx(handleOf(file.handle), &size) && uint64_t(size.QuadPart) == file.length;
}

WriteResult platformWriteInPlace(const OpenedFile& file, uint64_t offset, const uint8_t* data,
                                 uint64_t size)
{
    if (offset > file.length || size > file.length - offset)
        return WriteResult::Failed;
    if (size == 0)
        return WriteResult::Ok;
    HANDLE handle = handleOf(file.handle);
    // The view shows the file itself, so the bytes to put back after a failure are kept
    // aside first.
    std::unique_ptr<uint8_t[]> old(new (std::nothrow) uint8_t[size_t(size)]);
    if (old == nullptr)
        return WriteResult::Failed;
    std::memcpy(old.get(), file.bytes + offset, size_t(size));
    // Through the handle rather than the view: a disk without room, or a network share
    // gone, fails WriteFile with an error, where a store into the view raises an in-page
    // exception that ends the process.
    DWORD error = 0;
    if (writeAt(handle, offset, data, size, error) && flushFile(handle))
        return WriteResult::Ok;
    DWORD ignored = 0;
    writeAt(handle, offset, old.get(), size, ignored);
    flushFile(handle);
    bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    return full ? WriteResult::NoRoom : WriteResult::Failed;
}

void platformFailFlushes(bool fail)
{
    failFlushes = fail;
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
    uint64_t x = uint64_t(now.QuadPart) ^ uint64_t(GetCurrentProcessId()) << 32 ^
                 ++calls * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string letters;
    for (int i = 0; i < 6; ++i, x /= 62)
        letters += LETTERS[x % 62];
    return letters;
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
    out.placed = MoveFileExA(out.tempName.c_str(), out.finalName.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
