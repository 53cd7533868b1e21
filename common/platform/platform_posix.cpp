#include "platform_posix.h"
#include "platform.h"
#include "platform_shared.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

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

void sleepMs(uint32_t ms)
{
    struct timespec pause = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

uint64_t nowMs()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// The directory `path` lies in ("." for a bare name).
std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Waits until the names in the directory of `path` are on the disk, so that a file
// created or removed there stays so after a crash. A file system that cannot flush a
// directory (some network and FUSE ones) is taken at its word.
bool flushDirectoryOf(const std::string& path)
{
    int dir = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    int result = fsync(dir);
    bool flushed = result == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
    close(dir);
    return flushed;
}

bool flushMapping(void* start, size_t size)
{
    if (failThisFlush())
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

bool writeFully(int fd, const uint8_t* data, uint64_t size)
{
    while (size > 0) {
        ssize_t done = write(fd, data, size_t(std::min(size, IO_CHUNK)));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= uint64_t(done);
    }
    return true;
}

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
    if (info.st_size <= 0) {
        close(fd);
        return OpenResult::CantRead;
    }
    file = OpenedFile{fd, nullptr, 0, uint64_t(info.st_size)};
    return OpenResult::Ok;
}

int64_t readFileAt(intptr_t handle, uint8_t* to, uint64_t size, uint64_t offset)
{
    return readAt(fdOf(handle), to, size, offset);
}

void platformCloseFile(OpenedFile& file)
{
    std::free(const_cast<uint8_t*>(file.bytes));
    // Closing the last descriptor of the file's description also lets its lock go.
    close(fdOf(file.handle));
    file.bytes = nullptr;
    file.held = 0;
    file.handle = -1;
}

LockResult platformLockFile(const OpenedFile& file, LockKind kind, uint32_t waitMs)
{
    // flock, not fcntl: it is what `flock` of util-linux and most scripts take, and a
    // lock of ours is then theirs to respect too.
    int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    uint64_t start = nowMs();
    for (;;) {
        if (flock(fdOf(file.handle), operation) == 0)
            return LockResult::Locked;
        if (errno == EINTR)
            continue;
        // A file system without locks (some network and FUSE ones) cannot be locked by
        // anyone; the run goes on as it would have without them.
        if (errno != EWOULDBLOCK)
            return LockResult::Locked;
        if (nowMs() - start >= waitMs)
            return LockResult::Busy;
        sleepMs(LOCK_RETRY_MS);
    }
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
    return fileBeginsWith(file.handle, file.bytes, std::min(checked, file.held));
}

WriteResult platformWriteInPlace(const OpenedFile& file, uint64_t offset, const uint8_t* data,
                                 uint64_t size)
{
    // The old bytes must be at hand to be put back.
    uint64_t end = std::min(file.length, file.held);
    if (offset > end || size > end - offset)
        return WriteResult::Failed;
    if (size == 0)
        return WriteResult::Ok;
    int fd = fdOf(file.handle);
    // Whole pages of the file are written back, so whole pages are reserved and mapped.
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t start = offset / page * page;
    uint64_t last = std::min((offset + size + page - 1) / page * page, file.length);
    Reserve reserved = reserveBlocks(fd, start, last - start);
    if (reserved == Reserve::NoRoom || reserved == Reserve::Failed)
        return reserved == Reserve::NoRoom ? WriteResult::NoRoom : WriteResult::Failed;
    // Through a mapping rather than pwrite: a store into a mapping is not held to the
    // file-size limit, which fails a pwrite at any offset beyond it, even one that does
    // not extend the file; and a file shortened meanwhile gives a SIGBUS that the guarded
    // copy survives, where pwrite would extend it again with our bytes.
    void* mapped =
        mmap(nullptr, size_t(last - start), PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(start));
    if (mapped == MAP_FAILED)
        return WriteResult::Failed;
    uint8_t* target = static_cast<uint8_t*>(mapped) + (offset - start);
    uint64_t copied = copyIntoMapping(target, data, size, page);
    WriteResult result = WriteResult::Ok;
    if (copied != size || !flushMapping(mapped, size_t(last - start))) {
        bool restored = copyIntoMapping(target, file.bytes + offset, copied, page) == copied;
        restored = flushMapping(mapped, size_t(last - start)) && restored;
        result = restored ? WriteResult::Failed : WriteResult::Unsealed;
    }
    munmap(mapped, size_t(last - start));
    return result;
}

std::string platformSidePath(const OpenedFile& file, const char* path, const char* suffix)
{
    (void)file;
    char* real = realpath(path, nullptr);
    std::string side = real != nullptr ? real : path;
    std::free(real);
    return side + suffix;
}

DurableResult platformCreateDurably(const char* path, const Piece* pieces, uint32_t count)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST                      ? DurableResult::Exists
               : errno == ENOSPC || errno == EDQUOT ? DurableResult::NoRoom
                                                    : DurableResult::Failed;
    bool written = true;
    for (uint32_t i = 0; written && i < count; ++i)
        written = writeFully(fd, pieces[i].data, pieces[i].size);
    // fdatasync also flushes the new length, all a reader of the content needs.
    while (written && fdatasync(fd) != 0) {
        if (errno != EINTR)
            written = false;
    }
    int error = written ? 0 : errno;
    bool closed = close(fd) == 0;
    if (written && closed && flushDirectoryOf(path))
        return DurableResult::Ok;
    unlink(path);
    return error == ENOSPC || error == EDQUOT ? DurableResult::NoRoom : DurableResult::Failed;
}

ReadResult platformReadSideFile(const char* path, uint8_t*& bytes, uint64_t& size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat info;
    bytes = nullptr;
    size = 0;
    ReadResult result = ReadResult::Failed;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) < SIZE_MAX) {
        size = uint64_t(info.st_size);
        // One byte more than the file: a file grown meanwhile shows as a longer read.
        bytes = static_cast<uint8_t*>(std::malloc(size_t(size) + 1));
        if (bytes != nullptr && readAt(fd, bytes, size + 1, 0) == int64_t(size))
            result = ReadResult::Ok;
    }
    close(fd);
    if (result != ReadResult::Ok) {
        std::free(bytes);
        bytes = nullptr;
    }
    return result;
}

bool platformRemoveDurably(const char* path)
{
    if (unlink(path) != 0 && errno != ENOENT)
        return false;
    // The records are on the disk by now: should the removal be lost in a crash, the
    // next run puts the old ones back, and the file is whole either way.
    flushDirectoryOf(path);
    return true;
}

namespace
{

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, signal);
    return set;
}

} // namespace

void platformHoldStopSignals()
{
    sigset_t set = stopSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void platformReleaseStopSignals()
{
    sigset_t set = stopSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

uint32_t platformReadStart(const char* path, uint8_t* bytes, uint32_t size)
{
    // Tested before the open: opening a device can act on it (a tape rewinds).
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int64_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? readAt(fd, bytes, size, 0) : 0;
    close(fd);
    return got > 0 ? uint32_t(got) : 0;
}
