// The platform layer on the files it is given: what it opens and refuses, and the
// in-place write, which must reach the disk, all or nothing, and never end the process.
#include "platform/platform.h"
#include "scratch_fs.h"
#include "xy_fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// `size` bytes that differ from their neighbours, so that a byte out of place shows.
Bytes patterned(size_t size, uint8_t seed = 0)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 13 + i / 251);
    return bytes;
}

// An opened file, closed when the object goes away.
struct Opened {
    OpenedFile file{};
    OpenResult result;
    Opened(const std::string& path, FileAccess access)
        : result(platformOpenFile(path.c_str(), access, file))
    {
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
// there is one, and that a failure puts the old bytes back.
TEST(WriteInPlace, AFailedFlushPutsTheOldBytesBack)
{
    TempDir dir;
    Bytes before = patterned(3 * 4096);
    std::string path = writeBytes(dir, "file", before);
    Opened opened(path, FileAccess::ReadWrite);
    ASSERT_EQ(opened.result, OpenResult::Ok);
    Bytes data(6000, 0xEE);
    platformFailFlushes(true);
    WriteResult result = platformWriteInPlace(opened.file, 3000, data.data(), data.size());
    platformFailFlushes(false);
    EXPECT_EQ(result, WriteResult::Failed);
    EXPECT_EQ(fileBytes(path), before);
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
        EXPECT_TRUE(out.isRegular) << c.name;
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

} // namespace
