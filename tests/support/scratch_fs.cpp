/*
 * Sets up throwaway mounted file systems for tests: ScratchFs makes an ext4 image on a loop device
 * or a tmpfs of a given size under a TempDir, and MirrorMount shows one directory at a second path
 * through bindfs or an overlay. Each constructor checks for root and the needed tools in turn and,
 * at the first thing missing, stores a reason and stops, so callers check unavailable() before
 * using the mount. External programs run through runCommand, and their exit status decides
 * success. The destructors unmount only when mounted_ was set, and fall back to a lazy unmount.
 * ScratchFs can also fill its file system with a filler file and free it again.
 */
#include "scratch_fs.h"

#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace
{

// The mount tools live in the system directories, which an ordinary PATH may lack.
std::string systemProgram(const std::string& name)
{
    // Tried in this order, so a program in /usr/sbin wins over one in /bin; an empty result means
    // none of the four directories holds an executable of that name, which callers treat as the
    // tool missing.
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return "";
}

std::string firstLine(const std::string& text)
{
    // With no newline, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\n'));
}

// Appends `size` bytes of 0xA5 to `fd` in pieces of at most `piece`; the bytes written.
uint64_t appendFiller(int fd, uint64_t size, uint64_t piece)
{
    // One buffer, sized to the smaller of the total and the piece, serves every write; e.g. size 3
    // MiB with piece 1 MiB makes a 1 MiB buffer written three times.
    std::vector<uint8_t> chunk(size_t(std::min(size, piece)), 0xA5);
    uint64_t done = 0;
    while (done < size) {
        ssize_t got = write(fd, chunk.data(), size_t(std::min(size - done, piece)));
        // Stops at the first failed or zero-length write, such as one on a full file system, so
        // the count returned can fall short of size.
        if (got <= 0)
            break;
        done += uint64_t(got);
    }
    return done;
}

} // namespace

bool writeHoleyFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const size_t page = 4096;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool written = true;
    // Walks page by page; written turns false at the first short write, which ends the loop.
    for (size_t at = 0; at < bytes.size() && written; at += page) {
        size_t size = std::min(page, bytes.size() - at);
        bool zero = std::all_of(bytes.begin() + std::ptrdiff_t(at),
                                bytes.begin() + std::ptrdiff_t(at + size),
                                [](uint8_t byte) { return byte == 0; });
        // An all-zero page is never written and stays a hole; a short last page, e.g. 100 bytes at
        // offset 4096, is written with just those 100 bytes.
        written = zero || pwrite(fd, bytes.data() + at, size, off_t(at)) == ssize_t(size);
    }
    // The truncate sets the full length even when the data ends in holes; e.g. 8192 bytes whose
    // second page is all zeros still make a file 8192 bytes long.
    written = written && ftruncate(fd, off_t(bytes.size())) == 0 && fsync(fd) == 0;
    close(fd);
    return written;
}

ScratchFs::ScratchFs(FsKind kind, uint64_t bytes)
{
    // Set before any check, so root() and path() give a path even when the file system is
    // unavailable.
    mountPoint_ = base_.path("mnt");
    if (geteuid() != 0) {
        reason_ = "mounting a file system needs root";
        return;
    }
    std::string mount = systemProgram("mount");
    std::string mkfs = systemProgram("mkfs.ext4");
    // mkfs.ext4 matters only for Ext4; a tmpfs needs just mount and umount.
    if (mount.empty() || systemProgram("umount").empty() ||
        (kind == FsKind::Ext4 && mkfs.empty())) {
        reason_ = "mount, umount or mkfs.ext4 is missing (apt-get install mount e2fsprogs)";
        return;
    }
    if (mkdir(mountPoint_.c_str(), 0755) != 0) {
        reason_ = "cannot make the mount point";
        return;
    }
    ToolRun made{0, "", ""};
    std::vector<std::string> argv;
    if (kind == FsKind::Ext4) {
        std::string image = base_.path("fs.img");
        int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Extending with ftruncate gives an image of the requested length without writing its
        // blocks.
        bool sized = fd >= 0 && ftruncate(fd, off_t(bytes)) == 0;
        if (fd >= 0)
            close(fd);
        made = sized ? runCommand({mkfs, "-q", "-F", "-b", "4096", "-m", "0", image})
                     : ToolRun{1, "", "cannot make the image file"};
        argv = {mount, "-o", "loop", image, mountPoint_};
    } else {
        // A tmpfs has no mkfs step, so made keeps status 0 and only the mount below can fail.
        argv = {mount, "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", mountPoint_};
    }
    if (made.status != 0) {
        reason_ = "mkfs.ext4 failed: " + firstLine(made.err);
        return;
    }
    ToolRun mounted = runCommand(argv);
    if (mounted.status != 0) {
        reason_ =
            "cannot mount (no loop devices or no permission here?): " + firstLine(mounted.err);
        return;
    }
    // Set only after a successful mount, so the destructor never runs umount on an empty mount
    // point.
    mounted_ = true;
}

ScratchFs::~ScratchFs()
{
    if (!mounted_)
        return;
    sync();
    // A lazy unmount as a last resort, should anything still hold the file system.
    if (runCommand({systemProgram("umount"), mountPoint_}).status != 0)
        runCommand({systemProgram("umount"), "-l", mountPoint_});
}

uint64_t ScratchFs::freeBytes() const
{
    struct statvfs info;
    if (statvfs(mountPoint_.c_str(), &info) != 0)
        return 0;
    // f_bavail counts blocks free to unprivileged writers, in units of f_frsize; e.g. 10 blocks of
    // 4096 give 40960. A failing statvfs reads as nothing free.
    return uint64_t(info.f_bavail) * info.f_frsize;
}

bool ScratchFs::fillLeaving(uint64_t leave)
{
    // O_APPEND makes repeated calls grow the same filler file rather than overwrite it.
    int fd = open(path("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return false;
    uint64_t free = freeBytes();
    // With free at or below leave nothing is written here; e.g. free 100 KiB and leave 40 KiB
    // append 60 KiB as a single piece.
    if (free > leave)
        appendFiller(fd, free - leave, 1 << 20);
    if (leave == 0) {
        // The file system may hold blocks back for writes still in memory and give
        // them up once those reach the disk: write until even one byte finds no room.
        for (int round = 0; round < 8; ++round) {
            // Pieces of 1 MiB, 64 KiB, 4 KiB, 256, 16 and 1 bytes; each call writes until a write
            // fails, so each smaller size fills what the larger one could not fit.
            for (uint64_t piece = 1 << 20; piece > 0; piece /= 16)
                appendFiller(fd, UINT64_MAX / 2, piece);
            fsync(fd);
        }
    }
    fsync(fd);
    close(fd);
    return true;
}

void ScratchFs::removeFiller()
{
    // The sync lets the freed blocks show in freeBytes afterwards.
    unlink(path("filler").c_str());
    sync();
}

MirrorMount::MirrorMount(MirrorKind kind) : kind_(kind)
{
    bool fuse = kind == MirrorKind::Bindfs;
    real_ = base_.path(fuse ? "real" : "lower");
    view_ = base_.path(fuse ? "view" : "merged");
    if (geteuid() != 0) {
        reason_ = "mounting a file system needs root";
        return;
    }
    if (fuse && !haveProgram("bindfs")) {
        reason_ = "bindfs is not installed (apt-get install bindfs)";
        return;
    }
    std::string mount = systemProgram("mount");
    if (!fuse && (mount.empty() || systemProgram("umount").empty())) {
        reason_ = "mount or umount is missing (apt-get install mount)";
        return;
    }
    // The upper and work directories are made for either kind, though only the overlay uses them.
    for (const std::string& dir : {real_, view_, base_.path("upper"), base_.path("work")}) {
        if (mkdir(dir.c_str(), 0755) != 0) {
            reason_ = "cannot make " + dir;
            return;
        }
    }
}

bool MirrorMount::mount()
{
    // A failed constructor or an earlier failed mount leaves reason_ set, and mount then refuses
    // without running anything.
    if (!reason_.empty())
        return false;
    bool fuse = kind_ == MirrorKind::Bindfs;
    // bindfs is found through PATH, as the constructor checked with haveProgram; the overlay takes
    // real_ as its lower directory and keeps its upper and work directories under base_.
    ToolRun mounted = fuse ? runCommand({"bindfs", real_, view_})
                           : runCommand({systemProgram("mount"), "-t", "overlay", "overlay", "-o",
                                         "lowerdir=" + real_ + ",upperdir=" + base_.path("upper") +
                                             ",workdir=" + base_.path("work"),
                                         view_});
    if (mounted.status != 0) {
        reason_ =
            std::string(fuse ? "bindfs" : "the overlay") +
            " cannot be mounted (no /dev/fuse or no permission here?): " + firstLine(mounted.err);
        return false;
    }
    mounted_ = true;
    return true;
}

MirrorMount::~MirrorMount()
{
    if (!mounted_)
        return;
    std::string umount = systemProgram("umount");
    // The same lazy fallback as ScratchFs uses when a plain unmount fails.
    if (runCommand({umount, view_}).status != 0)
        runCommand({umount, "-l", view_});
}
