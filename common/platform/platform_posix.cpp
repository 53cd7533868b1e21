#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int fdOf(intptr_t handle)
{
    return static_cast<int>(handle);
}

// One read or write call takes at most a little under 2 GiB on Linux; ask for 1 GiB.
constexpr uint64_t IO_CHUNK = uint64_t(1) << 30;

bool grantsWrite(const struct stat& info)
{
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Reads up to `size` bytes at `offset`, looping over partial reads; stops early only at
// the end of the file. The count read, or -1 on failure.
int64_t readAt(int fd, uint8_t* to, uint64_t size, uint64_t offset)
{
    uint64_t done = 0;
    while (done < size) {
        size_t want = size_t(std::min(size - done, IO_CHUNK));
        ssize_t got = pread(fd, to + done, want, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += uint64_t(got);
    }
    return int64_t(done);
}

// The whole file, `length` bytes as fstat gave it, read into memory. A file that another
// program shortened meanwhile gives what it still held, and `length` says how much.
uint8_t* readWhole(int fd, uint64_t& length)
{
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(length)));
    int64_t got = bytes != nullptr ? readAt(fd, bytes, length, 0) : -1;
    if (got <= 0) {
        std::free(bytes);
        return nullptr;
    }
    length = uint64_t(got);
    return bytes;
}

// Set while a test asks every flush to fail.
bool failFlushes = false;

bool flushMapping(void* start, size_t size)
{
    if (failFlushes)
        return false;
    return msync(start, size, MS_SYNC) == 0;
}

enum class Reserve { Done, NoRoom, Unsupported, Failed };

// Allocates the blocks under [offset, offset + size) of the file, keeping its size, so
// that writing them afterwards needs no block the disk may not have.
Reserve reserveBlocks(int fd, uint64_t offset, uint64_t size)
{
#ifdef __linux__
    int result = 0;
    do {
        result = fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return Reserve::Done;
    if (errno == ENOSPC || errno == EDQUOT)
        return Reserve::NoRoom;
    return errno == EOPNOTSUPP || errno == ENOSYS ? Reserve::Unsupported : Reserve::Failed;
#else
    // FIXME: reserve with the system's own call where it has one (F_PREALLOCATE,
    // posix_fallocate); without it, the guarded copy below still keeps the run alive.
    (void)fd;
    (void)offset;
    (void)size;
    return Reserve::Unsupported;
#endif
}

// The guard of copyIntoMapping, set only while it copies.
sigjmp_buf* copyGuard = nullptr;

void leaveCopy(int)
{
    siglongjmp(*copyGuard, 1);
}

// Copies `size` bytes into a shared mapping of a file, one page of the mapping at a time.
// The system raises SIGBUS for a page it cannot provide (another program shortened the
// file, or no block could be allocated); the guard ends the copy there instead of the
// process. A page is untouched until its first byte is stored, so the bytes copied are
// exactly the pages before the failing one; their count is returned.
uint64_t copyIntoMapping(uint8_t* to, const uint8_t* from, uint64_t size, uint64_t page)
{
    struct sigaction guard = {};
    struct sigaction previous = {};
    guard.sa_handler = leaveCopy;
    sigemptyset(&guard.sa_mask);
    if (sigaction(SIGBUS, &guard, &previous) != 0)
        return 0;
    sigjmp_buf back;
    volatile uint64_t copied = 0;
    copyGuard = &back;
    if (sigsetjmp(back, 1) == 0) {
        while (copied < size) {
            uint64_t inPage = page - uint64_t(reinterpret_cast<uintptr_t>(to + copied) % page);
            uint64_t chunk = std::min(size - copied, inPage);
            std::memcpy(to + copied, from + copied, size_t(chunk));
            copied = copied + chunk;
        }
    }
    copyGuard = nullptr;
    sigaction(SIGBUS, &previous, nullptr);
    return copied;
}

// Whether `path` names the file that descriptor `fd` writes to, where that file keeps
// what is written to it: a terminal or the null device (character devices) keep nothing.
Identity identifyDescriptor(int fd, const char* path)
{
    struct stat written;
    struct stat named;
    if (fstat(fd, &written) != 0 || stat(path, &named) != 0 || S_ISCHR(written.st_mode))
        return Identity::Different;
    bool same = written.st_dev == named.st_dev && written.st_ino == named.st_ino;
    return same ? Identity::Same : Identity::Different;
}

} // namespace

void platformIgnoreWriteSignals()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

bool platformOpenMissingStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower descriptors are open by now, so the lowest free one is `fd` itself.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return false;
        if (opened != fd) {
            int moved = dup2(opened, fd);
            close(opened);
            if (moved != fd)
                return false;
        }
    }
    return true;
}

OpenResult platformOpenFile(const char* path, FileAccess access, OpenedFile& file)
{
    bool writable = access == FileAccess::ReadWrite;
    struct stat info;
    // Root may open any file for writing: the permission is tested here, for everyone.
    if (writable && stat(path, &info) == 0 && !grantsWrite(info))
        return OpenResult::CantOpen;
    // O_NONBLOCK so that a FIFO named as the file is refused instead of waiting for a
    // writer; it changes nothing for a regular file.
    int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenResult::CantOpen;
    // Only a regular file holds content; a directory or a device does not, just as a
    // Windows open of one fails. The permission again, for a file changed meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (writable && !grantsWrite(info))) {
        close(fd);
        return OpenResult::CantOpen;
    }
    // Read, not mapped: a mapping would end the process by SIGBUS when another program
    // shortens the file, and would let a stray store reach the disk.
    uint64_t length = uint64_t(info.st_size);
    uint8_t* bytes = length > 0 && length <= SIZE_MAX ? readWhole(fd, length) : nullptr;
    if (bytes == nullptr) {
        close(fd);
        return OpenResult::CantRead;
    }
    file = OpenedFile{fd, -1, bytes, length};
    return OpenResult::Ok;
}

void platformCloseFile(OpenedFile& file)
{
    std::free(const_cast<uint8_t*>(file.bytes));
    close(fdOf(file.handle));
    file.bytes = nullptr;
    file.handle = -1;
}

Identity platformIdentify(const OpenedFile& file, const char* path)
{
    struct stat opened;
    struct stat named;
    if (fstat(fdOf(file.handle), &opened) != 0 || stat(path, &named) != 0)
        return Identity::Different;
    bool same = opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    return same ? Identity::Same : Identity::Different;
}

Identity platformIdentifyStandardOutput(const char* path)
{
    return identifyDescriptor(STDOUT_FILENO, path);
}

Identity platformIdentifyStandardError(const char* path)
{
    return identifyDescriptor(STDERR_FILENO, path);
}

bool platformFileUnchanged(const OpenedFile& file, uint64_t checked)
{
    int fd = fdOf(file.handle);
    struct stat info;
    if (fstat(fd, &info) != 0 || uint64_t(info.st_size) != file.length)
        return false;
    uint8_t piece[65536];
    for (uint64_t at = 0; at < std::min(checked, file.length); at += sizeof piece) {
        uint64_t want = std::min(uint64_t(sizeof piece), std::min(checked, file.length) - at);
        if (readAt(fd, piece, want, at) != int64_t(want) ||
            std::memcmp(piece, file.bytes + at, size_t(want)) != 0)
            return false;
    }
    return true;
}

WriteResult platformWriteInPlace(const OpenedFile& file, uint64_t offset, const uint8_t* data,
                                 uint64_t size)
{
    if (offset > file.length || size > file.length - offset)
        return WriteResult::Failed;
    if (size == 0)
        return WriteResult::Ok;
    int fd = fdOf(file.handle);
    // Whole pages of the file are written back, so whole pages are reserved and mapped.
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t start = offset / page * page;
    uint64_t end = std::min((offset + size + page - 1) / page * page, file.length);
    Reserve reserved = reserveBlocks(fd, start, end - start);
    if (reserved == Reserve::NoRoom || reserved == Reserve::Failed)
        return reserved == Reserve::NoRoom ? WriteResult::NoRoom : WriteResult::Failed;
    // Through a mapping rather than pwrite: a store into a mapping is not held to the
    // file-size limit, which fails a pwrite at any offset beyond it, even one that does
    // not extend the file; and a file shortened meanwhile gives a SIGBUS that the guarded
    // copy survives, where pwrite would extend it again with our bytes.
    void* mapped =
        mmap(nullptr, size_t(end - start), PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(start));
    if (mapped == MAP_FAILED)
        return WriteResult::Failed;
    uint8_t* target = static_cast<uint8_t*>(mapped) + (offset - start);
    uint64_t copied = copyIntoMapping(target, data, size, page);
    WriteResult result = WriteResult::Ok;
    if (copied != size || !flushMapping(mapped, size_t(end - start))) {
        copyIntoMapping(target, file.bytes + offset, copied, page);
        flushMapping(mapped, size_t(end - start));
        result = WriteResult::Failed;
    }
    munmap(mapped, size_t(end - start));
    return result;
}

void platformFailFlushes(bool fail)
{
    failFlushes = fail;
}

bool platformCreateOutput(const char* path, OutputFile& out)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat info;
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    out = OutputFile{fd,
                     regular,
                     regular,
                     0,
                     regular ? uint64_t(info.st_dev) : 0,
                     regular ? uint64_t(info.st_ino) : 0};
    return true;
}

bool platformWriteAll(OutputFile& out, const uint8_t* data, uint64_t size)
{
    while (size > 0) {
        ssize_t done = write(fdOf(out.handle), data, size_t(std::min(size, IO_CHUNK)));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= uint64_t(done);
        out.position += uint64_t(done);
    }
    return true;
}

bool platformSkipAhead(OutputFile& out, uint64_t size)
{
    if (!out.canSkip || size > uint64_t(LLONG_MAX) - out.position)
        return false;
    if (lseek(fdOf(out.handle), off_t(out.position + size), SEEK_SET) < 0)
        return false;
    out.position += size;
    return true;
}

bool platformCloseOutput(OutputFile& out)
{
    int result = close(fdOf(out.handle));
    out.handle = -1;
    return result == 0;
}

RemoveResult platformRemoveOutput(const OutputFile& out, const char* path)
{
    if (!out.isRegular)
        return RemoveResult::NotAFile;
    // The name the links lead to: unlinking `path` itself would remove a link and keep
    // the file written.
    char* target = realpath(path, nullptr);
    struct stat info;
    bool found = target != nullptr && lstat(target, &info) == 0 && S_ISREG(info.st_mode) &&
                 uint64_t(info.st_dev) == out.device && uint64_t(info.st_ino) == out.index;
    RemoveResult result = RemoveResult::NotRemoved;
    if (found && info.st_nlink > 1)
        result = RemoveResult::OtherNames;
    else if (found && unlink(target) == 0)
        result = RemoveResult::Removed;
    std::free(target);
    return result;
}
