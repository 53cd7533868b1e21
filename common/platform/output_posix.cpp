// The POSIX side of the output file a bitmap is written to: created under a temporary
// name and renamed over the old bitmap when the new file can carry all the old one has,
// written in place otherwise. Apart from the rest of the platform layer because it needs
// libacl and libattr, which only skydump links (but in the web page, whose in-memory file
// system has neither ACLs nor extended attributes).
#include "platform.h"
#include "platform_posix.h"
#include "platform_shared.h"

#ifndef __EMSCRIPTEN__
#include <acl/libacl.h>
#include <attr/libattr.h>
#endif
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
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

// The signals that end a run at the user's request or at the end of its session.
const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t ENDING_SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

// The temporary file that a signal must remove before the process ends: the directory
// and the name within it, set only while the file exists under that name. Its own copy
// of the name, since the handler may read nothing that is being changed.
struct PendingTemporary {
    volatile sig_atomic_t active = 0;
    int directory = -1;
    char name[NAME_MAX + 1] = {};
    struct sigaction previous[ENDING_SIGNAL_COUNT] = {};
    bool handled[ENDING_SIGNAL_COUNT] = {};
};
PendingTemporary pending;

// Removes the temporary file and ends the process by the same signal, as it would have
// ended without the handler: the shell shows the status of that signal.
void removeTemporaryAndEnd(int signal)
{
    if (pending.active != 0)
        unlinkat(pending.directory, pending.name, 0);
    announceAndEnd(signal);
}

sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ENDING_SIGNALS)
        sigaddset(&set, signal);
    return set;
}

// Makes the ending signals remove the temporary file `name` of `directory`; called with
// them blocked. A signal that the process ignores (nohup, a background job) stays ignored.
void guardTemporary(int directory, const std::string& name)
{
    pending.directory = directory;
    std::snprintf(pending.name, sizeof pending.name, "%s", name.c_str());
    pending.active = 1;
    struct sigaction guard = {};
    guard.sa_handler = removeTemporaryAndEnd;
    guard.sa_mask = endingSignals();
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        pending.handled[i] = sigaction(ENDING_SIGNALS[i], nullptr, &pending.previous[i]) == 0 &&
                             pending.previous[i].sa_handler != SIG_IGN;
        if (pending.handled[i])
            sigaction(ENDING_SIGNALS[i], &guard, nullptr);
    }
}

// The signals act as before again; called with them blocked, once the temporary file is
// gone or renamed.
void releaseTemporary()
{
    pending.active = 0;
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        if (pending.handled[i])
            sigaction(ENDING_SIGNALS[i], &pending.previous[i], nullptr);
    pending.directory = -1;
}

// Where `path` leads through symbolic links: the first name on the way that is not a
// link, or that does not exist (a link that leads to no file yet). False on a loop or a
// link that cannot be read.
bool followLinks(const std::string& path, std::string& target)
{
    std::string current = path;
    std::vector<char> link(PATH_MAX + 1);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = current;
            return true;
        }
        ssize_t length = readlink(current.c_str(), link.data(), link.size());
        if (length <= 0 || size_t(length) >= link.size())
            return false;
        std::string next(link.data(), size_t(length));
        // A relative link is relative to the directory that holds it.
        size_t slash = current.rfind('/');
        current = next[0] == '/' || slash == std::string::npos
                      ? next
                      : current.substr(0, slash + 1) + next;
    }
    return false;
}

// The directory part of `path`, with its "/" ("" for a bare name), and the name.
void splitPath(const std::string& path, std::string& directory, std::string& name)
{
    size_t slash = path.rfind('/');
    directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest part of the replaced file's name kept in the temporary file's name, so
// that the prefix and the suffix still fit the system's limit on a name.
constexpr size_t KEPT_NAME = 200;

enum class Temporary { Created, NotAllowed, Failed };

// Creates the temporary file beside `finalName` in `directory`, exclusively, with the
// signals that end the process blocked until they know to remove it: ".map.pbm.skydump-
// XXXXXX" says what it is to whoever finds one that only a SIGKILL could leave.
Temporary createTemporary(int directory, const std::string& finalName, std::string& tempName,
                          int& fd)
{
    sigset_t ending = endingSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
        // Built piece by piece: GCC 12 at -O3 takes `"." + name`, or an assign, for an
        // overlapping copy of an impossible size and warns (-Wrestrict).
        tempName.clear();
        tempName.push_back('.');
        tempName.append(finalName, 0, KEPT_NAME);
        tempName.append(".skydump-");
        tempName.append(randomLetters());
        fd = openat(directory, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
    }
    if (fd >= 0)
        guardTemporary(directory, tempName);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd >= 0)
        return Temporary::Created;
    return error == EACCES || error == EPERM ? Temporary::NotAllowed : Temporary::Failed;
}

// A new file's permission bits: 0666 less the umask, as a plain creation gives.
void giveNewMode(int fd)
{
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// Gives the temporary file `fd` all that the file it replaces, `target`, has: its owner
// and group, its permission bits and ACL (libacl's perm_copy_fd), and its other extended
// attributes (libattr's attr_copy_fd, which leaves the ACLs to perm_copy_fd as the
// system's xattr.conf says). False when any of it cannot be given, or the file is not
// found to have it afterwards: the old file is then written in place, where it keeps
// all it has.
bool carryOver(const std::string& target, const struct stat& named,
               [[maybe_unused]] const std::string& temporary, int fd)
{
    // The old file is read for its attributes through a descriptor of its own, checked to
    // be the file stat() saw.
    int old = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (old < 0)
        return false;
    struct stat info;
    bool carried =
        fstat(old, &info) == 0 && info.st_dev == named.st_dev && info.st_ino == named.st_ino;
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    if (carried && (info.st_uid != geteuid() || info.st_gid != getegid()))
        carried = fchown(fd, info.st_uid, info.st_gid) == 0;
#ifdef __EMSCRIPTEN__
    carried = carried && fchmod(fd, info.st_mode & 07777) == 0;
#else
    carried = carried && perm_copy_fd(target.c_str(), old, temporary.c_str(), fd, nullptr) == 0;
    carried = carried && attr_copy_fd(target.c_str(), old, temporary.c_str(), fd,
                                      attr_copy_check_permissions, nullptr) == 0;
#endif
    close(old);
    struct stat given;
    return carried && fstat(fd, &given) == 0 && given.st_uid == info.st_uid &&
           given.st_gid == info.st_gid && (given.st_mode & 07777) == (info.st_mode & 07777);
}

// Removes the temporary file `name` of `directory`, with the signals that would remove
// it held off meanwhile; they act as before afterwards. False when it stays.
bool discardTemporary(int directory, const std::string& name)
{
    sigset_t ending = endingSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    bool removed = unlinkat(directory, name.c_str(), 0) == 0;
    releaseTemporary();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return removed;
}

OutputFile outputOf(int fd, OutputWay way)
{
    struct stat info;
    bool regular = way != OutputWay::Direct && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    OutputFile out{};
    out.handle = fd;
    out.way = regular ? way : OutputWay::Direct;
    out.canSkip = regular;
    out.device = regular ? uint64_t(info.st_dev) : 0;
    out.index = regular ? uint64_t(info.st_ino) : 0;
    out.directory = -1;
    return out;
}

// The old way: creates `path`, or truncates the file it names, and writes it there.
bool openInPlace(const char* path, OutputWay way, OutputFile& out)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    out = outputOf(fd, way);
    return true;
}

} // namespace

bool platformCreateOutput(const char* path, OutputFile& out)
{
    struct stat named;
    bool exists = stat(path, &named) == 0;
    // A pipe or a device is written as it comes; a name that cannot be looked up (a
    // directory on the way that may not be searched) fails the open with its reason.
    if ((exists && !S_ISREG(named.st_mode)) || (!exists && errno != ENOENT))
        return openInPlace(path, OutputWay::Direct, out);
    // Renaming over a file with other names would part this name from them.
    if (exists && named.st_nlink > 1)
        return openInPlace(path, OutputWay::InPlace, out);
    // The file the links lead to is the one replaced; the links stay as they are. A name
    // that leads there some other way (/proc/self/fd/N) is written in place.
    std::string target;
    struct stat found;
    if (!followLinks(path, target) ||
        (exists && (stat(target.c_str(), &found) != 0 || found.st_dev != named.st_dev ||
                    found.st_ino != named.st_ino)))
        return openInPlace(path, OutputWay::InPlace, out);
    // What opening it for writing would refuse stays refused, root's rights included.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    // Another user's file would become this user's: only root can give a new file its
    // owner. In a sticky directory such a file cannot even be renamed over. In place.
    if (exists && named.st_uid != geteuid() && geteuid() != 0)
        return openInPlace(path, OutputWay::InPlace, out);
    std::string directoryPath;
    std::string finalName;
    splitPath(target, directoryPath, finalName);
#ifdef O_PATH
    const int lookup = O_PATH;
#else
    const int lookup = O_RDONLY;
#endif
    int directory =
        open(directoryPath.empty() ? "." : directoryPath.c_str(), lookup | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return openInPlace(path, OutputWay::InPlace, out);
    std::string tempName;
    int fd = -1;
    switch (createTemporary(directory, finalName, tempName, fd)) {
    case Temporary::Created:
        break;
    case Temporary::NotAllowed:
        // The directory takes no new file, though the file may be writable: in place.
        close(directory);
        return openInPlace(path, OutputWay::InPlace, out);
    case Temporary::Failed:
        close(directory);
        return false;
    }
    std::string temporary = directoryPath + tempName;
    if (!exists) {
        giveNewMode(fd);
    } else if (!carryOver(target, named, temporary, fd)) {
        close(fd);
        discardTemporary(directory, tempName);
        close(directory);
        return openInPlace(path, OutputWay::InPlace, out);
    }
    out = outputOf(fd, OutputWay::Replacing);
    out.directory = directory;
    out.temporary = temporary;
    out.tempName = tempName;
    out.finalName = finalName;
    return true;
}

bool platformWriteAll(OutputFile& out, const uint8_t* data, uint64_t size)
{
    // After a failure the run ends; where the file position stands no longer matters.
    if (!writeFully(fdOf(out.handle), data, size))
        return false;
    out.position += size;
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

namespace
{

// A rename the system refuses rather than one that failed: nothing is wrong with the disk.
bool isRefusal(int error)
{
    return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV ||
           error == ETXTBSY;
}

// Copies the regions of data of `from` into `to` at the same offsets, the holes between
// them left as holes, and gives `to` the length of `from`.
bool copyData(int from, int to)
{
    struct stat info;
    if (fstat(from, &info) != 0)
        return false;
    const off_t end = info.st_size;
    const size_t PIECE = size_t(1) << 20;
    std::vector<uint8_t> piece(PIECE);
    off_t at = 0;
    while (at < end) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
        off_t data = lseek(from, at, SEEK_DATA);
        if (data < 0)
            break; // no data after `at`: the rest is a hole
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0)
            hole = end;
#else
        // A file system that cannot tell holes from data (the web page's): all is data.
        off_t data = at;
        off_t hole = end;
#endif
        for (off_t done = data; done < hole;) {
            size_t want = size_t(std::min<off_t>(hole - done, off_t(PIECE)));
            ssize_t got = pread(from, piece.data(), want, done);
            if (got <= 0 || lseek(to, done, SEEK_SET) < 0 ||
                !writeFully(to, piece.data(), uint64_t(got)))
                return false;
            done += got;
        }
        at = hole;
    }
    return ftruncate(to, end) == 0;
}

// The temporary file, complete and flushed, could not be renamed over the old one: its
// content is written into the old file in place, which keeps its owner, mode, ACL and
// attributes, and the temporary file goes. The output is then written in place (the
// old content gone from the truncation on); false when any of it fails.
bool copyIntoOldFile(OutputFile& out)
{
    int directory = int(out.directory);
    int from = openat(directory, out.tempName.c_str(), O_RDONLY | O_CLOEXEC);
    int to = from < 0 ? -1
                      : openat(directory, out.finalName.c_str(),
                               O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (to < 0) {
        if (from >= 0)
            close(from);
        return false;
    }
    struct stat info;
    bool copied = fstat(to, &info) == 0;
    out.way = OutputWay::InPlace;
    out.device = copied ? uint64_t(info.st_dev) : 0;
    out.index = copied ? uint64_t(info.st_ino) : 0;
    copied = copied && copyData(from, to) && fsync(to) == 0;
    copied = close(to) == 0 && copied;
    close(from);
    discardTemporary(directory, out.tempName);
    close(directory);
    out.directory = -1;
    return copied;
}

} // namespace

bool platformCloseOutput(OutputFile& out)
{
    int fd = fdOf(out.handle);
    // A disk file is on the disk before the run says it is written; fsync also reports
    // a write that failed late. A pipe or a device has nothing to flush.
    bool flushed = out.way == OutputWay::Direct || fsync(fd) == 0;
    bool closed = close(fd) == 0;
    out.handle = -1;
    if (!flushed || !closed || out.way != OutputWay::Replacing)
        return flushed && closed;
    // Held off from here on: once the new bitmap has its name, the run has done its work.
    sigset_t ending = endingSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    out.placed = renameat(int(out.directory), out.tempName.c_str(), int(out.directory),
                          out.finalName.c_str()) == 0;
    if (!out.placed && isRefusal(errno)) {
        // Refused, not failed (a sticky directory, a file mounted over the name, a
        // security module): the old file is written in place, as it would have been had
        // the refusal been foreseen.
        bool copied = copyIntoOldFile(out);
        if (!copied)
            sigprocmask(SIG_SETMASK, &before, nullptr);
        return copied;
    }
    if (!out.placed) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return false;
    }
    releaseTemporary();
    // The rename itself reaches the disk with its directory; a failure here leaves the
    // old bitmap or the new one, both whole.
    int synced = openat(int(out.directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (synced >= 0) {
        fsync(synced);
        close(synced);
    }
    close(int(out.directory));
    out.directory = -1;
    return true;
}

RemoveResult platformRemoveOutput(OutputFile& out, const char* path)
{
    if (out.handle >= 0) {
        close(fdOf(out.handle));
        out.handle = -1;
    }
    if (out.way == OutputWay::Direct)
        return RemoveResult::NotAFile;
    if (out.way == OutputWay::Replacing && !out.placed) {
        bool removed = discardTemporary(int(out.directory), out.tempName);
        close(int(out.directory));
        out.directory = -1;
        return removed ? RemoveResult::Removed : RemoveResult::TemporaryLeft;
    }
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
