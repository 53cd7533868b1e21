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
#include <pwd.h>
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

std::string randomLetters()
{
    static uint64_t calls = 0;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return lettersOf(uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 20 ^
                     ++calls * 0x9E3779B97F4A7C15ull);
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

bool platformFileFacts(const OpenedFile& file, FileFacts& facts)
{
    int fd = fdOf(file.handle);
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    facts =
        FileFacts{{uint64_t(info.st_dev), uint64_t(info.st_ino)}, uint64_t(info.st_nlink), false};
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx extended = {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &extended) == 0 &&
        (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        facts.mountRoot = (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    return true;
}

namespace
{

// The name of user `uid`, or its number where it has none.
std::string userName(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

} // namespace

SideFacts platformProbeSideFile(const char* path, const OpenedFile& file)
{
    SideFacts facts{SideKind::Missing, {0, 0}, 0, false, false, 0, {}};
    struct stat info;
    if (lstat(path, &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            facts.kind = SideKind::Other;
        return facts;
    }
    facts.kind = S_ISLNK(info.st_mode)   ? SideKind::SymbolicLink
                 : S_ISDIR(info.st_mode) ? SideKind::Directory
                 : S_ISREG(info.st_mode) ? SideKind::Regular
                                         : SideKind::Other;
    facts.identity = FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)};
    facts.links = uint64_t(info.st_nlink);
    struct stat owner;
    bool ownerKnown = fstat(fdOf(file.handle), &owner) == 0;
    facts.ownerTrusted =
        info.st_uid == geteuid() || info.st_uid == 0 || (ownerKnown && info.st_uid == owner.st_uid);
    facts.othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    facts.size = uint64_t(info.st_size);
    facts.ownerName = userName(info.st_uid);
    return facts;
}

ReadResult platformReadSideFile(const char* path, const SideFacts& facts, uint8_t*& bytes)
{
    bytes = nullptr;
    // Without following a link, and without waiting for a writer should a FIFO have
    // taken the regular file's place since it was looked at.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat info;
    bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                uint64_t(info.st_dev) == facts.identity.device &&
                uint64_t(info.st_ino) == facts.identity.index &&
                uint64_t(info.st_size) == facts.size && facts.size < SIZE_MAX;
    ReadResult result = ReadResult::Failed;
    if (same) {
        // One byte more than the file: a file grown meanwhile shows as a longer read.
        bytes = static_cast<uint8_t*>(std::malloc(size_t(facts.size) + 1));
        if (bytes != nullptr && readAt(fd, bytes, facts.size + 1, 0) == int64_t(facts.size))
            result = ReadResult::Ok;
    }
    close(fd);
    if (result != ReadResult::Ok) {
        std::free(bytes);
        bytes = nullptr;
    }
    return result;
}

namespace
{

// Renames `from` to `to` unless something is there already: atomically where the system
// can, else after a look (the XY file's lock keeps the tools' own runs away meanwhile).
int renameUnlessTaken(const char* from, const char* to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    struct stat info;
    if (lstat(to, &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

DurableResult durableFailure(int error)
{
    return error == EEXIST                      ? DurableResult::Exists
           : error == ENOSPC || error == EDQUOT ? DurableResult::NoRoom
                                                : DurableResult::Failed;
}

} // namespace

namespace
{

// Writes the pieces into `fd`, gives it `mode` and waits until its content is on the
// disk; the error of the failure, or 0.
int writeDurably(int fd, const Piece* pieces, uint32_t count, mode_t mode)
{
    bool written = fchmod(fd, mode) == 0;
    for (uint32_t i = 0; written && i < count; ++i)
        written = writeFully(fd, pieces[i].data, pieces[i].size);
    // fdatasync also flushes the new length, all a reader of the content needs.
    while (written && fdatasync(fd) != 0) {
        if (errno != EINTR)
            written = false;
    }
    return written ? 0 : (errno != 0 ? errno : EIO);
}

// Creates `path` from a file with no name (O_TMPFILE) that is given it once it is whole:
// a kill before leaves nothing behind. The link fails when the name is taken, so nothing
// is replaced. ENOTSUP where the system or the file system has no such files, or no
// /proc to name one by.
int createUnnamedFirst(const char* path, const Piece* pieces, uint32_t count, mode_t mode)
{
#ifdef O_TMPFILE
    int fd = open(directoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? ENOTSUP : errno;
    int error = writeDurably(fd, pieces, count, mode);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (error == 0 && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0)
        error = errno == ENOENT || errno == EPERM || errno == EXDEV ? ENOTSUP : errno;
    if (close(fd) != 0 && error == 0) {
        error = errno;
        unlink(path);
    }
    return error;
#else
    (void)path;
    (void)pieces;
    (void)count;
    (void)mode;
    return ENOTSUP;
#endif
}

// The same through a temporary name beside `path` and a rename, where there are no
// unnamed files; a kill before the rename leaves the temporary file, whose name says
// whose it is.
int createNamedFirst(const char* path, const Piece* pieces, uint32_t count, mode_t mode)
{
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = std::string(path) + "-" + randomLetters();
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int error = writeDurably(fd, pieces, count, mode);
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && renameUnlessTaken(temporary.c_str(), path) != 0)
        error = errno;
    if (error != 0)
        unlink(temporary.c_str());
    return error;
}

} // namespace

DurableResult platformCreateDurably(const char* path, const Piece* pieces, uint32_t count,
                                    const OpenedFile& file)
{
    struct stat info;
    if (lstat(path, &info) == 0)
        return DurableResult::Exists;
    // The owner's read and write bits alone, or fewer where the file is narrower; read
    // always, or the journal could not be read back.
    mode_t mode = S_IRUSR | S_IWUSR;
    if (fstat(fdOf(file.handle), &info) == 0)
        mode = (info.st_mode & mode) | S_IRUSR;
    int error = createUnnamedFirst(path, pieces, count, mode);
    if (error == ENOTSUP)
        error = createNamedFirst(path, pieces, count, mode);
    if (error == 0 && flushDirectoryOf(path))
        return DurableResult::Ok;
    if (error == 0)
        unlink(path);
    return durableFailure(error);
}

bool platformRenameDurably(const char* from, const char* to)
{
    return rename(from, to) == 0 && flushDirectoryOf(to);
}

bool platformEmptyDurably(const char* path)
{
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool emptied = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(fd, 0) == 0;
    while (emptied && fsync(fd) != 0) {
        if (errno != EINTR)
            emptied = false;
    }
    return close(fd) == 0 && emptied;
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

std::string platformQuoteArgument(const char* argument)
{
    const char* plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+=.,:/@%";
    bool quote = argument[0] == '\0' || std::strspn(argument, plain) != std::strlen(argument);
    if (!quote)
        return argument;
    std::string quoted = "'";
    for (const char* c = argument; *c != '\0'; ++c) {
        if (*c == '\'')
            quoted += "'\\''";
        else
            quoted += *c;
    }
    return quoted + "'";
}

namespace
{

// The line a stop signal writes before it ends the process, kept where the handler may
// read it: set once, before the handler is installed.
char stopLine[2 * PATH_MAX];
size_t stopLineLength = 0;

void writeStopLine()
{
    size_t done = 0;
    while (done < stopLineLength) {
        ssize_t wrote = write(STDERR_FILENO, stopLine + done, stopLineLength - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += size_t(wrote);
    }
}

} // namespace

void announceAndEnd(int signal)
{
    writeStopLine();
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    // Blocked while the handler runs; delivered, and fatal, as soon as it returns.
    raise(signal);
}

void platformAnnounceStops(const std::string& line)
{
    sigset_t set = stopSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    stopLineLength = std::min(line.size(), sizeof stopLine);
    std::memcpy(stopLine, line.data(), stopLineLength);
    struct sigaction announce = {};
    announce.sa_handler = announceAndEnd;
    announce.sa_mask = set;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous = {};
        // A signal that the process ignores (nohup, a background job) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &announce, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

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
