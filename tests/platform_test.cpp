// The platform layer on the files it is given: what it opens and refuses, how far it
// reads, its locks, the in-place write, which must reach the disk, all or nothing, and
// never end the process, the side files of the journal, and the stop signals held off.
#include "platform/platform.h"
#include "scratch_fs.h"
#include "xy_fixtures.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// An old bitmap, map.pbm, of 50 bytes with mode 0640, in `dir`.
void oldFileAt(const TempDir& dir)
{
    ASSERT_TRUE(writeFileBytes(dir.path("map.pbm"), Bytes(50, 'o')));
    ASSERT_EQ(chmod(dir.path("map.pbm").c_str(), 0640), 0);
}

// `size` bytes that differ from their neighbours, so that a byte out of place shows.
Bytes patterned(size_t size, uint8_t seed = 0)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 13 + i / 251);
    return bytes;
}

// An opened file, read whole, closed when the object goes away.
struct Opened {
    OpenedFile file{};
    OpenResult result;
    Opened(const std::string& path, FileAccess access)
        : result(platformOpenFile(path.c_str(), access, file))
    {
        if (result == OpenResult::Ok) {
            EXPECT_EQ(file.held, 0u) << "read before it was asked to";
            EXPECT_TRUE(platformReadPrefix(file, UINT64_MAX)) << path;
        }
    }
    ~Opened()
    {
        if (result == OpenResult::Ok)
            platformCloseFile(file);
    }
};

TEST(OpenFile, ReadsARegularFileAndRefusesTheRest)
{
    TempDir dir;
    Bytes content = patterned(10000);
    std::string regular = writeBytes(dir, "regular", content);
    std::string readOnly = writeBytes(dir, "read-only", content);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    std::string empty = writeBytes(dir, "empty", {});
    ASSERT_EQ(mkdir(dir.path("directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        FileAccess access;
        OpenResult result;
    };
    const Case cases[] = {
        {regular, FileAccess::Read, OpenResult::Ok},
        {regular, FileAccess::ReadWrite, OpenResult::Ok},
        {readOnly, FileAccess::Read, OpenResult::Ok},
        // Refused whoever runs the test, root included.
        {readOnly, FileAccess::ReadWrite, OpenResult::CantOpen},
        {empty, FileAccess::Read, OpenResult::CantRead},
        {dir.path("missing"), FileAccess::Read, OpenResult::CantOpen},
        {dir.path("directory"), FileAccess::Read, OpenResult::CantOpen},
        {dir.path("fifo"), FileAccess::Read, OpenResult::CantOpen},
        {"/dev/null", FileAccess::Read, OpenResult::CantOpen},
    };
    for (const Case& c : cases) {
        Opened opened(c.path, c.access);
        EXPECT_EQ(opened.result, c.result) << c.path;
        if (opened.result == OpenResult::Ok) {
            EXPECT_EQ(Bytes(opened.file.bytes, opened.file.bytes + opened.file.length), content);
            EXPECT_EQ(platformIdentify(opened.file, c.path.c_str()), Identity::Same);
            EXPECT_EQ(platformIdentify(opened.file, empty.c_str()), Identity::Different);
        }
    }
}

TEST(FileUnchanged, ComparesTheLengthAndTheCheckedBytes)
{
    const size_t size = 3 * 4096 + 100;
    const uint64_t checked = 5000;
    struct Case {
        const char* name;
        size_t at; // byte changed by another program, or SIZE_MAX for none
        size_t newLength;
        bool unchanged;
    };
    const Case cases[] = {
        {"untouched", SIZE_MAX, size, true},
        {"first byte", 0, size, false},
        {"last checked byte", checked - 1, size, false},
        {"first byte after the checked ones", checked, size, true},
        {"grown", SIZE_MAX, size + 1, false},
        {"shortened, checked bytes kept", SIZE_MAX, checked, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Bytes content = patterned(size);
        std::string path = writeBytes(dir, "file", content);
        Opened opened(path, FileAccess::ReadWrite);
        ASSERT_EQ(opened.result, OpenResult::Ok);
        if (c.at != SIZE_MAX)
            content[c.at] ^= 0x40;
        content.resize(c.newLength, 0x11);
        ASSERT_TRUE(writeFileBytes(path, content)); // the same file, rewritten in place
        EXPECT_EQ(platformFileUnchanged(opened.file, checked), c.unchanged) << c.name;
    }
}

TEST(WriteInPlace, ReplacesTheRangeAndNothingElse)
{
    const size_t size = 3 * 4096 + 100;
    struct Case {
        uint64_t offset;
        uint64_t length;
    };
    const Case cases[] = {
        {0, 0},         {0, 1},        {74, 40},  {4090, 12}, // across a page boundary
        {10, 3 * 4096}, {size - 5, 5}, {0, size},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Bytes before = patterned(size);
        std::string path = writeBytes(dir, "file", before);
        Bytes data = patterned(size_t(c.length), 0x77);
        {
            Opened opened(path, FileAccess::ReadWrite);
            ASSERT_EQ(opened.result, OpenResult::Ok);
            EXPECT_EQ(platformWriteInPlace(opened.file, c.offset, data.data(), c.length),
                      WriteResult::Ok)
                << c.offset << "+" << c.length;
        }
        Bytes expected = before;
        std::copy(data.begin(), data.end(), expected.begin() + ptrdiff_t(c.offset));
        EXPECT_EQ(fileBytes(path), expected) << c.offset << "+" << c.length;
    }
}

TEST(WriteInPlace, NeverBeyondTheFile)
{
    TempDir dir;
    Bytes before = patterned(5000);
    std::string path = writeBytes(dir, "file", before);
    Opened opened(path, FileAccess::ReadWrite);
    ASSERT_EQ(opened.result, OpenResult::Ok);
    Bytes data(16, 0xEE);
    for (uint64_t offset : {uint64_t(4990), uint64_t(5000), uint64_t(1) << 40, UINT64_MAX - 8})
        EXPECT_EQ(platformWriteInPlace(opened.file, offset, data.data(), data.size()),
                  WriteResult::Failed)
            << offset;
    EXPECT_EQ(fileBytes(path), before);
}

// Without its flush the write would still seem to succeed: the failing flush shows that
// there is one, and that a failure puts the old bytes back. When the flush of the old
// bytes fails too, the range cannot be vouched for.
TEST(WriteInPlace, AFailedFlushPutsTheOldBytesBack)
{
    for (uint32_t failing : {uint32_t(1), UINT32_MAX}) {
        TempDir dir;
        Bytes before = patterned(3 * 4096);
        std::string path = writeBytes(dir, "file", before);
        Opened opened(path, FileAccess::ReadWrite);
        ASSERT_EQ(opened.result, OpenResult::Ok);
        Bytes data(6000, 0xEE);
        platformFailFlushes(failing);
        WriteResult result = platformWriteInPlace(opened.file, 3000, data.data(), data.size());
        platformFailFlushes(0);
        EXPECT_EQ(result, failing == 1 ? WriteResult::Failed : WriteResult::Unsealed);
        EXPECT_EQ(fileBytes(path), before);
    }
}

// The old bytes put back after a failure are those read: a range not read yet is refused.
TEST(WriteInPlace, OnlyWithinWhatWasRead)
{
    TempDir dir;
    Bytes before = patterned(5000);
    std::string path = writeBytes(dir, "file", before);
    OpenedFile file{};
    ASSERT_EQ(platformOpenFile(path.c_str(), FileAccess::ReadWrite, file), OpenResult::Ok);
    ASSERT_TRUE(platformReadPrefix(file, 100));
    Bytes data(8, 0xEE);
    EXPECT_EQ(platformWriteInPlace(file, 96, data.data(), data.size()), WriteResult::Failed);
    EXPECT_EQ(platformWriteInPlace(file, 92, data.data(), data.size()), WriteResult::Ok);
    platformCloseFile(file);
    Bytes expected = before;
    std::fill(expected.begin() + 92, expected.begin() + 100, 0xEE);
    EXPECT_EQ(fileBytes(path), expected);
}

// Another program shortens the file between the opening and the write: the pages past its
// new end are gone, which a store into them would meet as SIGBUS.
TEST(WriteInPlace, AFileShortenedMeanwhileFailsWithoutASignal)
{
    for (off_t shortened : {off_t(0), off_t(100), off_t(4096), off_t(9000)}) {
        TempDir dir;
        Bytes before = patterned(4 * 4096);
        std::string path = writeBytes(dir, "file", before);
        Opened opened(path, FileAccess::ReadWrite);
        ASSERT_EQ(opened.result, OpenResult::Ok);
        ASSERT_EQ(truncate(path.c_str(), shortened), 0);
        Bytes data(3 * 4096, 0xEE);
        EXPECT_EQ(platformWriteInPlace(opened.file, 4000, data.data(), data.size()),
                  WriteResult::Failed)
            << shortened;
        // Nothing beyond the new end; before it, the old bytes, put back.
        EXPECT_EQ(fileBytes(path), Bytes(before.begin(), before.begin() + shortened)) << shortened;
    }
}

// A hole in the file's range on a full disk: no block for it, so nothing is written.
TEST(WriteInPlace, AHoleOnAFullDiskIsNoRoomAndNothingWritten)
{
    for (FsKind kind : {FsKind::Ext4, FsKind::Tmpfs}) {
        ScratchFs fs(kind, 8 << 20);
        if (!fs.unavailable().empty())
            GTEST_SKIP() << fs.unavailable();
        std::string path = fs.path("holey");
        Bytes before = patterned(3 * 4096);
        std::fill(before.begin() + 4096, before.begin() + 8192, 0);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The first and the last page written, the middle one left as a hole.
        ASSERT_EQ(pwrite(fd, before.data(), 4096, 0), 4096);
        ASSERT_EQ(pwrite(fd, before.data() + 8192, 4096, 8192), 4096);
        ASSERT_EQ(fsync(fd), 0);
        close(fd);
        ASSERT_TRUE(fs.fillLeaving(0));
        Opened opened(path, FileAccess::ReadWrite);
        ASSERT_EQ(opened.result, OpenResult::Ok);
        Bytes data(8000, 0xEE);
        EXPECT_EQ(platformWriteInPlace(opened.file, 100, data.data(), data.size()),
                  WriteResult::NoRoom);
        EXPECT_EQ(fileBytes(path), before);
        // With room again, the same write goes through.
        fs.removeFiller();
        EXPECT_EQ(platformWriteInPlace(opened.file, 100, data.data(), data.size()),
                  WriteResult::Ok);
        Bytes expected = before;
        std::copy(data.begin(), data.end(), expected.begin() + 100);
        EXPECT_EQ(fileBytes(path), expected);
    }
}

// The content is read as far as it is asked for, no further, keeping what was read.
TEST(ReadPrefix, ReadsAsFarAsAskedAndKeepsWhatItHas)
{
    TempDir dir;
    Bytes content = patterned(200000);
    std::string path = writeBytes(dir, "file", content);
    OpenedFile file{};
    ASSERT_EQ(platformOpenFile(path.c_str(), FileAccess::Read, file), OpenResult::Ok);
    EXPECT_EQ(file.length, content.size());
    for (uint64_t upTo : {uint64_t(1), uint64_t(1), uint64_t(65536), uint64_t(70000),
                          uint64_t(199999), uint64_t(1) << 40}) {
        ASSERT_TRUE(platformReadPrefix(file, upTo)) << upTo;
        uint64_t expected = std::min(upTo, uint64_t(content.size()));
        EXPECT_EQ(file.held, expected) << upTo;
        EXPECT_EQ(Bytes(file.bytes, file.bytes + file.held),
                  Bytes(content.begin(), content.begin() + ptrdiff_t(expected)))
            << upTo;
    }
    platformCloseFile(file);
}

// Another program shortens the file between the opening and the read: the length is
// what the file still holds, as the content check will find it changed.
TEST(ReadPrefix, AFileShortenedMeanwhileHasItsLengthLowered)
{
    TempDir dir;
    Bytes content = patterned(10000);
    std::string path = writeBytes(dir, "file", content);
    for (off_t shortened : {off_t(0), off_t(100)}) {
        ASSERT_TRUE(writeFileBytes(path, content));
        OpenedFile file{};
        ASSERT_EQ(platformOpenFile(path.c_str(), FileAccess::Read, file), OpenResult::Ok);
        ASSERT_EQ(truncate(path.c_str(), shortened), 0);
        // Nothing at all is no content: the file cannot be read.
        EXPECT_EQ(platformReadPrefix(file, 5000), shortened > 0) << shortened;
        EXPECT_EQ(file.held, uint64_t(shortened)) << shortened;
        EXPECT_EQ(file.length, uint64_t(shortened)) << shortened;
        platformCloseFile(file);
    }
}

// Locks as another program takes them: flock(2) on a description of its own.
struct OtherLock {
    int fd;
    OtherLock(const std::string& path, int operation) : fd(open(path.c_str(), O_RDONLY))
    {
        EXPECT_EQ(flock(fd, operation | LOCK_NB), 0) << path;
    }
    ~OtherLock() { close(fd); }
};

TEST(LockFile, WaitsForAConflictingLockAndGivesUp)
{
    TempDir dir;
    std::string path = writeBytes(dir, "file", patterned(100));
    struct Case {
        int other; // another program's lock
        LockKind kind;
        LockResult result;
    };
    const Case cases[] = {
        {LOCK_SH, LockKind::Shared, LockResult::Locked},
        {LOCK_SH, LockKind::Exclusive, LockResult::Busy},
        {LOCK_EX, LockKind::Shared, LockResult::Busy},
        {LOCK_EX, LockKind::Exclusive, LockResult::Busy},
    };
    for (const Case& c : cases) {
        OtherLock other(path, c.other);
        Opened opened(path, FileAccess::ReadWrite);
        ASSERT_EQ(opened.result, OpenResult::Ok);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platformLockFile(opened.file, c.kind, 300), c.result) << c.other;
        auto waited = std::chrono::steady_clock::now() - start;
        if (c.result == LockResult::Busy) {
            EXPECT_GE(waited, std::chrono::milliseconds(300)) << "gave up before the wait";
        }
    }
    // Held until the file is closed: then the other program may have it.
    {
        Opened opened(path, FileAccess::Read);
        ASSERT_EQ(platformLockFile(opened.file, LockKind::Exclusive, 0), LockResult::Locked);
        int other = open(path.c_str(), O_RDONLY);
        EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
        close(other);
    }
    OtherLock after(path, LOCK_EX);
}

TEST(LockFile, TakesTheLockOnceTheOtherProgramLetsGo)
{
    TempDir dir;
    std::string path = writeBytes(dir, "file", patterned(100));
    int other = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(other);
    });
    Opened opened(path, FileAccess::ReadWrite);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platformLockFile(opened.file, LockKind::Exclusive, 5000), LockResult::Locked);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    release.join();
}

// The journal lies where the file really is, whatever the name it was opened by.
TEST(SidePath, BesideTheFileTheLinksLeadTo)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.path("real").c_str(), 0755), 0);
    std::string path = writeBytes(dir, "real/universe.xy", patterned(100));
    ASSERT_EQ(symlink("real/universe.xy", dir.path("link.xy").c_str()), 0);
    ASSERT_EQ(symlink(dir.path("real").c_str(), dir.path("real-dir").c_str()), 0);
    char* root = realpath(dir.root().c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    std::string expected = std::string(root) + "/real/universe.xy.journal";
    std::free(root);
    for (const std::string& name : {path, dir.path("link.xy"), dir.path("real-dir/universe.xy"),
                                    dir.path("real/../real/universe.xy")}) {
        Opened opened(name, FileAccess::Read);
        ASSERT_EQ(opened.result, OpenResult::Ok) << name;
        EXPECT_EQ(platformSidePath(opened.file, name.c_str(), ".journal"), expected) << name;
    }
}

// The names in `dir`, sorted.
std::vector<std::string> namesIn(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A side file appears whole under its name, or not at all, only where nothing is; it is
// its owner's alone, and no more than the file it belongs to; it is read back whole.
TEST(SideFile, CreatedWholeOnceReadBackAndRemoved)
{
    TempDir dir;
    std::string xy = writeBytes(dir, "u.xy", patterned(100));
    ASSERT_EQ(chmod(xy.c_str(), 0664), 0);
    Opened opened(xy, FileAccess::Read);
    ASSERT_EQ(opened.result, OpenResult::Ok);
    std::string path = dir.path("u.xy.side");
    EXPECT_EQ(platformProbeSideFile(path.c_str(), opened.file).kind, SideKind::Missing);
    Bytes a = patterned(5000, 1);
    Bytes b = patterned(3, 2);
    const Piece pieces[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}};
    EXPECT_EQ(platformCreateDurably(path.c_str(), pieces, 3, opened.file), DurableResult::Ok);
    EXPECT_EQ(platformCreateDurably(path.c_str(), pieces, 1, opened.file), DurableResult::Exists);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"u.xy", "u.xy.side"}))
        << "no temporary file is left";
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    SideFacts facts = platformProbeSideFile(path.c_str(), opened.file);
    EXPECT_EQ(facts.kind, SideKind::Regular);
    EXPECT_EQ(facts.links, 1u);
    EXPECT_TRUE(facts.ownerTrusted);
    EXPECT_FALSE(facts.othersMayWrite);
    uint8_t* bytes = nullptr;
    ASSERT_EQ(platformReadSideFile(path.c_str(), facts, bytes), ReadResult::Ok);
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(bytes, bytes + facts.size), expected);
    std::free(bytes);

    // Changed since it was looked at: not read.
    ASSERT_TRUE(writeFileBytes(path, patterned(10)));
    EXPECT_EQ(platformReadSideFile(path.c_str(), facts, bytes), ReadResult::Failed);
    EXPECT_EQ(bytes, nullptr);

    EXPECT_TRUE(platformEmptyDurably(path.c_str()));
    EXPECT_EQ(platformProbeSideFile(path.c_str(), opened.file).size, 0u);
    EXPECT_TRUE(platformRenameDurably(path.c_str(), dir.path("renamed").c_str()));
    EXPECT_TRUE(platformRemoveDurably(dir.path("renamed").c_str()));
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"u.xy"}));
    EXPECT_EQ(platformCreateDurably(dir.path("missing/side").c_str(), pieces, 1, opened.file),
              DurableResult::Failed);

    // A narrower file gives a narrower side file.
    Opened readOnly(xy, FileAccess::Read);
    ASSERT_EQ(chmod(xy.c_str(), 0400), 0);
    EXPECT_EQ(platformCreateDurably(path.c_str(), pieces, 1, readOnly.file), DurableResult::Ok);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0400u);
}

// What lies at a side file's path is looked at, never followed or opened: a link, a
// directory, a FIFO (which would block an open), another name, another owner, a mode
// that lets others write.
TEST(SideFile, WhatIsFoundIsLookedAtNotFollowed)
{
    TempDir dir;
    std::string xy = writeBytes(dir, "u.xy", patterned(100));
    Opened opened(xy, FileAccess::Read);
    ASSERT_EQ(opened.result, OpenResult::Ok);
    std::string path = dir.path("side");
    struct Case {
        const char* name;
        std::function<void()> make;
        SideKind kind;
    };
    const Case cases[] = {
        {"symbolic link to the XY file", [&] { ASSERT_EQ(symlink(xy.c_str(), path.c_str()), 0); },
         SideKind::SymbolicLink},
        {"dangling symbolic link", [&] { ASSERT_EQ(symlink("nowhere", path.c_str()), 0); },
         SideKind::SymbolicLink},
        {"directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, SideKind::Directory},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, SideKind::Other},
    };
    for (const Case& c : cases) {
        c.make();
        SideFacts facts = platformProbeSideFile(path.c_str(), opened.file);
        EXPECT_EQ(facts.kind, c.kind) << c.name;
        uint8_t* bytes = nullptr;
        EXPECT_NE(platformReadSideFile(path.c_str(), facts, bytes), ReadResult::Ok) << c.name;
        std::filesystem::remove(path);
    }
    ASSERT_TRUE(writeFileBytes(path, patterned(10)));
    ASSERT_EQ(link(path.c_str(), dir.path("other-name").c_str()), 0);
    EXPECT_EQ(platformProbeSideFile(path.c_str(), opened.file).links, 2u);
    std::filesystem::remove(dir.path("other-name"));
    ASSERT_EQ(chmod(path.c_str(), 0620), 0);
    EXPECT_TRUE(platformProbeSideFile(path.c_str(), opened.file).othersMayWrite);
    ASSERT_EQ(chmod(path.c_str(), 0602), 0);
    EXPECT_TRUE(platformProbeSideFile(path.c_str(), opened.file).othersMayWrite);
    if (geteuid() == 0) {
        // Another user's (nobody's): not trusted, unless the XY file is that user's too.
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(platformProbeSideFile(path.c_str(), opened.file).ownerTrusted);
        ASSERT_EQ(chown(xy.c_str(), 65534, 65534), 0);
        Opened owned(xy, FileAccess::Read);
        EXPECT_TRUE(platformProbeSideFile(path.c_str(), owned.file).ownerTrusted);
    }
}

// On a full disk, a side file is not made, and nothing of it is left.
TEST(SideFile, NoRoomLeavesNothing)
{
    ScratchFs fs(FsKind::Tmpfs, 1 << 20);
    if (!fs.unavailable().empty())
        GTEST_SKIP() << fs.unavailable();
    TempDir dir;
    Opened opened(writeBytes(dir, "u.xy", patterned(100)), FileAccess::Read);
    ASSERT_EQ(opened.result, OpenResult::Ok);
    ASSERT_TRUE(fs.fillLeaving(0));
    Bytes a = patterned(20000);
    const Piece pieces[] = {{a.data(), a.size()}};
    EXPECT_EQ(platformCreateDurably(fs.path("side").c_str(), pieces, 1, opened.file),
              DurableResult::NoRoom);
    EXPECT_NE(access(fs.path("side").c_str(), F_OK), 0);
}

// A stop signal, once announced, writes its line to standard error and ends the process
// by the signal all the same.
TEST(StopSignals, AnnouncedBeforeTheEnd)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(channel[1], STDERR_FILENO);
            platformAnnounceStops("Interrupted: nothing was written to u.xy.\n");
            raise(signal);
            _exit(7);
        }
        close(channel[1]);
        std::string said;
        char buffer[256];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, size_t(got));
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
        EXPECT_EQ(said, "Interrupted: nothing was written to u.xy.\n") << signal;
    }
}

// A stop signal that comes while they are held waits, and ends the process once they
// are let go.
TEST(StopSignals, WaitWhileHeld)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        pid_t child = fork();
        if (child == 0) {
            platformHoldStopSignals();
            raise(signal);
            // Still here: the signal waits. 7 says so, unless the release ends us.
            platformReleaseStopSignals();
            _exit(7);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
    }
    pid_t child = fork();
    if (child == 0) {
        platformHoldStopSignals();
        raise(SIGTERM);
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "held to the end: " << status;
}

// A bitmap whose writing failed is removed by the name it was written through: the file
// itself, never a link to it, and not when other names would keep it anyway.
TEST(RemoveOutput, TheFileWrittenNeverALink)
{
    struct Case {
        const char* name;
        const char* given;                   // the name written through and removed by
        void (*arrange)(const TempDir& dir); // names made before the write
        void (*meanwhile)(const TempDir& dir);
        RemoveResult result;
        std::vector<const char*> left; // names that exist afterwards
    };
    auto none = [](const TempDir&) {};
    const Case cases[] = {
        {"plain", "map.pbm", none, none, RemoveResult::Removed, {}},
        {"symbolic link",
         "link.pbm",
         [](const TempDir& d) { ASSERT_EQ(symlink("map.pbm", d.path("link.pbm").c_str()), 0); },
         none,
         RemoveResult::Removed,
         {"link.pbm"}},
        {"link to a link",
         "link2.pbm",
         [](const TempDir& d) {
             ASSERT_EQ(symlink("map.pbm", d.path("link.pbm").c_str()), 0);
             ASSERT_EQ(symlink("link.pbm", d.path("link2.pbm").c_str()), 0);
         },
         none,
         RemoveResult::Removed,
         {"link.pbm", "link2.pbm"}},
        {"hard link",
         "map.pbm",
         none,
         [](const TempDir& d) {
             ASSERT_EQ(link(d.path("map.pbm").c_str(), d.path("other.pbm").c_str()), 0);
         },
         RemoveResult::OtherNames,
         {"map.pbm", "other.pbm"}},
        {"renamed meanwhile",
         "map.pbm",
         none,
         [](const TempDir& d) {
             ASSERT_EQ(rename(d.path("map.pbm").c_str(), d.path("moved.pbm").c_str()), 0);
         },
         RemoveResult::NotRemoved,
         {"moved.pbm"}},
        {"replaced meanwhile",
         "map.pbm",
         none,
         [](const TempDir& d) {
             ASSERT_EQ(rename(d.path("map.pbm").c_str(), d.path("moved.pbm").c_str()), 0);
             ASSERT_TRUE(writeFileBytes(d.path("map.pbm"), {1, 2, 3}));
         },
         RemoveResult::NotRemoved,
         {"map.pbm", "moved.pbm"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.arrange(dir);
        std::string given = dir.path(c.given);
        OutputFile out{};
        ASSERT_TRUE(platformCreateOutput(given.c_str(), out)) << c.name;
        EXPECT_EQ(out.way, OutputWay::Replacing) << c.name;
        EXPECT_TRUE(platformCloseOutput(out)) << c.name;
        c.meanwhile(dir);
        EXPECT_EQ(platformRemoveOutput(out, given.c_str()), c.result) << c.name;
        std::vector<std::string> left;
        for (const char* name : {"map.pbm", "link.pbm", "link2.pbm", "other.pbm", "moved.pbm"}) {
            struct stat info;
            if (lstat(dir.path(name).c_str(), &info) == 0)
                left.push_back(name);
        }
        EXPECT_EQ(left, std::vector<std::string>(c.left.begin(), c.left.end())) << c.name;
    }
    OutputFile device{};
    ASSERT_TRUE(platformCreateOutput("/dev/null", device));
    EXPECT_TRUE(platformCloseOutput(device));
    EXPECT_EQ(platformRemoveOutput(device, "/dev/null"), RemoveResult::NotAFile);
    struct stat info;
    EXPECT_EQ(stat("/dev/null", &info), 0);
}

// The bytes a file begins with, read only from a regular file: a pipe, a device or a
// directory gives nothing, and is not opened (a FIFO without a writer would not block a
// reader opened without waiting, but a device may act on being opened).
TEST(ReadStart, OnlyARegularFileIsRead)
{
    TempDir dir;
    Bytes content = patterned(100);
    std::string regular = writeBytes(dir, "regular", content);
    std::string shortFile = writeBytes(dir, "short", Bytes(content.begin(), content.begin() + 3));
    ASSERT_EQ(symlink(regular.c_str(), dir.path("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.path("directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        Bytes expected;
    };
    const Case cases[] = {
        {regular, Bytes(content.begin(), content.begin() + 6)},
        {dir.path("link"), Bytes(content.begin(), content.begin() + 6)},
        {shortFile, Bytes(content.begin(), content.begin() + 3)},
        {writeBytes(dir, "empty", {}), {}},
        {dir.path("missing"), {}},
        {dir.path("directory"), {}},
        {dir.path("fifo"), {}},
        {"/dev/zero", {}},
    };
    for (const Case& c : cases) {
        uint8_t start[6] = {};
        uint32_t got = platformReadStart(c.path.c_str(), start, sizeof start);
        EXPECT_EQ(Bytes(start, start + got), c.expected) << c.path;
    }
}

// The temporary files in `dir` and its subdirectory "sub": what writing an output left.
std::vector<std::string> temporariesIn(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const std::string& where : {dir.root(), dir.path("sub")}) {
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(where, missing)) {
            std::string name = entry.path().filename().string();
            if (name.find(".skydump-") != std::string::npos)
                names.push_back(name);
        }
    }
    return names;
}

// An output replacing a regular file: the old file keeps its name, untouched, until the
// new one is complete; it is written meanwhile under a temporary name beside the file the
// name leads to, which then takes that file's place and permission bits. A file with
// other names is written in place, so that its names stay one file.
TEST(Output, ReplacesTheFileTheNameLeadsToWhenComplete)
{
    struct Case {
        const char* name;
        const char* given;                   // the name written through
        void (*arrange)(const TempDir& dir); // what exists before, besides old.pbm
        OutputWay way;
        const char* written; // the name that holds the new bytes afterwards
    };
    const Case cases[] = {
        {"new file", "map.pbm", [](const TempDir&) {}, OutputWay::Replacing, "map.pbm"},
        {"old file", "map.pbm", oldFileAt, OutputWay::Replacing, "map.pbm"},
        {"symbolic link", "link.pbm",
         [](const TempDir& d) {
             ASSERT_NO_FATAL_FAILURE(oldFileAt(d));
             ASSERT_EQ(symlink("map.pbm", d.path("link.pbm").c_str()), 0);
         },
         OutputWay::Replacing, "map.pbm"},
        {"link to a missing file", "link.pbm",
         [](const TempDir& d) { ASSERT_EQ(symlink("map.pbm", d.path("link.pbm").c_str()), 0); },
         OutputWay::Replacing, "map.pbm"},
        {"link into another directory", "link.pbm",
         [](const TempDir& d) {
             ASSERT_EQ(mkdir(d.path("sub").c_str(), 0755), 0);
             ASSERT_TRUE(writeFileBytes(d.path("sub/map.pbm"), Bytes(50, 'o')));
             ASSERT_EQ(symlink("sub/map.pbm", d.path("link.pbm").c_str()), 0);
         },
         OutputWay::Replacing, "sub/map.pbm"},
        {"hard link", "map.pbm",
         [](const TempDir& d) {
             ASSERT_NO_FATAL_FAILURE(oldFileAt(d));
             ASSERT_EQ(link(d.path("map.pbm").c_str(), d.path("other.pbm").c_str()), 0);
         },
         OutputWay::InPlace, "other.pbm"},
    };
    const Bytes data = patterned(9000, 0x31);
    for (const Case& c : cases) {
        TempDir dir;
        c.arrange(dir);
        std::string given = dir.path(c.given);
        std::string written = dir.path(c.written);
        struct stat before;
        bool existed = stat(written.c_str(), &before) == 0;
        Bytes old = fileBytes(written);
        OutputFile out{};
        ASSERT_TRUE(platformCreateOutput(given.c_str(), out)) << c.name;
        EXPECT_EQ(out.way, c.way) << c.name;
        ASSERT_TRUE(platformWriteAll(out, data.data(), data.size())) << c.name;
        if (c.way == OutputWay::Replacing) {
            // Until it is complete, the old file is as it was, and the new one hidden.
            EXPECT_EQ(fileBytes(written), old) << c.name;
            std::string temporary = out.temporary.substr(out.temporary.rfind('/') + 1);
            std::string name = written.substr(written.rfind('/') + 1);
            EXPECT_EQ(temporary.rfind("." + name + ".skydump-", 0), 0u) << temporary;
            EXPECT_EQ(fileBytes(out.temporary), data) << c.name;
        }
        ASSERT_TRUE(platformCloseOutput(out)) << c.name;
        EXPECT_EQ(fileBytes(written), data) << c.name;
        EXPECT_EQ(fileBytes(given), data) << c.name;
        EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{}) << c.name;
        struct stat after;
        ASSERT_EQ(stat(written.c_str(), &after), 0) << c.name;
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(after.st_mode & 07777, existed ? before.st_mode & 07777 : 0666 & ~mask) << c.name;
        EXPECT_EQ(existed && after.st_ino == before.st_ino, c.way == OutputWay::InPlace) << c.name;
        struct stat link;
        if (std::string(c.given) == "link.pbm") {
            ASSERT_EQ(lstat(given.c_str(), &link), 0) << c.name;
            EXPECT_TRUE(S_ISLNK(link.st_mode)) << c.name << ": the link is no longer a link";
        }
    }
}

// A failed output leaves the old file as it was and no temporary file; one that cannot
// even be removed is said to be left.
TEST(Output, AFailedOutputLeavesTheOldFile)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
    std::string path = writeBytes(dir, "sub/map.pbm", Bytes(50, 'o'));
    OutputFile out{};
    ASSERT_TRUE(platformCreateOutput(path.c_str(), out));
    Bytes data(5000, 0x77);
    ASSERT_TRUE(platformWriteAll(out, data.data(), data.size()));
    EXPECT_EQ(platformRemoveOutput(out, path.c_str()), RemoveResult::Removed);
    EXPECT_EQ(fileBytes(path), Bytes(50, 'o'));
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});

    ASSERT_TRUE(platformCreateOutput(path.c_str(), out));
    ASSERT_TRUE(platformWriteAll(out, data.data(), data.size()));
    // The directory becomes immutable under the writer: nothing can be removed from it,
    // not even by root.
    if (runCommand({"chattr", "+i", dir.path("sub")}).status != 0) {
        EXPECT_EQ(platformRemoveOutput(out, path.c_str()), RemoveResult::Removed);
        GTEST_SKIP() << "chattr +i is not possible here (needs root, e2fsprogs and a file "
                        "system that has the attribute)";
    }
    RemoveResult result = platformRemoveOutput(out, path.c_str());
    ASSERT_EQ(runCommand({"chattr", "-i", dir.path("sub")}).status, 0);
    EXPECT_EQ(result, RemoveResult::TemporaryLeft);
    EXPECT_EQ(fileBytes(path), Bytes(50, 'o'));
    EXPECT_EQ(fileBytes(out.temporary), data);
}

} // namespace
