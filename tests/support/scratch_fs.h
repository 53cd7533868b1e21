// A small file system of its own for a test, to fill to the last block: an ext4 image on
// a loop device, or a tmpfs. Mounting needs root, the kernel's loop devices and the
// system's mount tools; where any is missing, `unavailable()` says what, for the test
// to skip with.
#pragma once

#include "tool_runner.h"

#include <cstdint>
#include <string>

// Writes `bytes` to `path` as a sparse file, every 4 KiB page of zeros a hole, and syncs
// it. False on failure.
bool writeHoleyFile(const std::string& path, const std::vector<uint8_t>& bytes);

enum class FsKind {
    Ext4,  // an image file on a loop device, 4 KiB blocks, no blocks reserved for root
    Tmpfs, // memory, limited in size
};

class ScratchFs
{
  public:
    // Makes and mounts a file system of `bytes` bytes.
    ScratchFs(FsKind kind, uint64_t bytes);
    // Unmounts it, also after a failed test; the loop device is detached with it.
    ~ScratchFs();
    ScratchFs(const ScratchFs&) = delete;
    ScratchFs& operator=(const ScratchFs&) = delete;

    // Empty when mounted; otherwise why it is not.
    const std::string& unavailable() const { return reason_; }
    std::string path(const std::string& name) const { return mountPoint_ + "/" + name; }
    const std::string& root() const { return mountPoint_; }

    // Bytes that an unprivileged writer could still allocate.
    uint64_t freeBytes() const;

    // Writes a filler file until no more than `leave` bytes are free; with 0, until not a
    // single block is left, whatever the file system holds back for a while after a
    // write. False when the filler cannot be written for another reason.
    bool fillLeaving(uint64_t leave);

    // Removes the filler, and syncs, so that its blocks are free again.
    void removeFiller();

  private:
    TempDir base_;
    std::string mountPoint_;
    std::string reason_;
    bool mounted_ = false;
};

enum class MirrorKind {
    Bindfs,  // a FUSE mount of one directory at another (bindfs)
    Overlay, // an overlayfs mount, its lower directory seen through the merged one
};

// One directory seen at two paths that the system reports as different files: `real`
// holds the files, `view` shows them through the mount (a FUSE file system or an
// overlay), with another device number. Write the files under `real` first, then mount:
// an overlay need not show what its lower directory gets later. Needs root and the
// mount's own tools; where any is missing, `unavailable()` says what, for the test to
// skip with.
class MirrorMount
{
  public:
    explicit MirrorMount(MirrorKind kind);
    // Unmounts it, also after a failed test.
    ~MirrorMount();
    // Mounts `real` at `view`; false, with the reason in `unavailable()`, when it cannot.
    bool mount();
    MirrorMount(const MirrorMount&) = delete;
    MirrorMount& operator=(const MirrorMount&) = delete;

    const std::string& unavailable() const { return reason_; }
    std::string real(const std::string& name) const { return real_ + "/" + name; }
    std::string view(const std::string& name) const { return view_ + "/" + name; }

  private:
    TempDir base_;
    MirrorKind kind_;
    std::string real_;
    std::string view_;
    std::string reason_;
    bool mounted_ = false;
};
