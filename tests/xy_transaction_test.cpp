// The XY file's transaction, in process: the write-back goes only into the file that
// was validated, commits by renaming its journal to the undo record, and leaves nothing
// that a later run would apply; a journal left behind is put back by the next opening.
#include "platform/platform.h"
#include "xy_file.h"
#include "xy_fixtures.h"
#include "xy_transaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

XyLayout layoutWith(std::vector<uint32_t> records, uint16_t firstHeader = (8 << 10) | 30,
                    uint16_t secondHeader = (7 << 10) | 40)
{
    XyLayout layout;
    layout.records = std::move(records);
    layout.firstHeader = firstHeader;
    layout.secondHeader = secondHeader;
    return layout;
}

// The write-back of skyload's records, in process: the file must still be the one that
// was validated, or nothing is written. `change` is what another program does between
// the opening and the write-back.
struct WriteBackCase {
    const char* name;
    void (*change)(const std::string& path, const std::vector<uint8_t>& other);
    const char* message; // "{xy}" stands for the path, "{n}" for the file's length and
                         // "{journal}" for the journal's path
    bool written;
    bool journalLeft = false;
};

void leaveAlone(const std::string&, const std::vector<uint8_t>&) {}

std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Another XY file put in its place under the same name, as a download or an editor's
// save does.
void renameOver(const std::string& path, const std::vector<uint8_t>& other)
{
    ASSERT_TRUE(writeFileBytes(path + ".new", other));
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// Another XY file copied over it: the same file, truncated and rewritten, as cp does.
void copyOver(const std::string& path, const std::vector<uint8_t>& other)
{
    ASSERT_TRUE(writeFileBytes(path, other));
}

void shorten(const std::string& path, const std::vector<uint8_t>&)
{
    ASSERT_EQ(truncate(path.c_str(), 60), 0);
}

void appendByte(const std::string& path, const std::vector<uint8_t>&)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    bytes.push_back(0x5A);
    ASSERT_TRUE(writeFileBytes(path, bytes));
}

// The last byte of the file, in its trailer, long after the terminator.
void changeTrailer(const std::string& path, const std::vector<uint8_t>&)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    bytes.back() ^= 0xFF;
    ASSERT_TRUE(writeFileBytes(path, bytes));
}

// A byte of the second block's payload, which the tools do not use but did validate
// the file with (it lies before the planet list).
void changeSecondBlock(const std::string& path, const std::vector<uint8_t>&)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    bytes[40] ^= 0xFF;
    ASSERT_TRUE(writeFileBytes(path, bytes));
}

// The flush of the new records fails; putting the old ones back works.
void failOneFlush(const std::string&, const std::vector<uint8_t>&)
{
    platformFailFlushes(1);
}

// Every flush fails, that of the old records put back too.
void failEveryFlush(const std::string&, const std::vector<uint8_t>&)
{
    platformFailFlushes(UINT32_MAX);
}

// A file where the journal goes, from a program that does not lock the XY file.
void occupyTheJournal(const std::string& path, const std::vector<uint8_t>&)
{
    ASSERT_TRUE(writeFileBytes(path + ".skyload-journal", {1, 2, 3}));
}

TEST(WriteBack, OnlyIntoTheFileThatWasValidated)
{
    const std::string changed =
        "Error: {xy} was changed by another program since it was read; nothing was written to "
        "it\n";
    const WriteBackCase cases[] = {
        {"left alone", leaveAlone, "", true},
        {"a byte after the terminator changed", changeTrailer, "", true},
        {"renamed over", renameOver, changed.c_str(), false},
        {"copied over", copyOver, changed.c_str(), false},
        {"shortened", shorten, changed.c_str(), false},
        {"grown by a byte", appendByte, changed.c_str(), false},
        {"a byte before the list changed", changeSecondBlock, changed.c_str(), false},
        {"the flush fails", failOneFlush,
         "Error: the new planet records could not be written to {xy}; nothing was changed\n",
         false},
        {"the flush fails, and that of the old records too", failEveryFlush,
         "Error: the changed planet records could not be written back to {xy}, nor the old ones "
         "put back; the journal {journal} keeps them, and the next run of skydump or skyload "
         "puts them back\n",
         false, true},
        {"the journal's name is taken", occupyTheJournal,
         "Error: the journal {journal}, which keeps the old planet records while they are "
         "rewritten, could not be written; nothing was written to {xy}\n",
         false, true},
    };
    XyLayout layout = layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2)});
    XyLayout otherLayout = layoutWith({planetWord(7, 1200, 3), planetWord(8, 1300, 4)});
    const std::vector<uint8_t> other = buildXyFile(otherLayout);
    const uint32_t first = planetOffset(layout);
    const uint8_t records[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // two new record words
    for (const WriteBackCase& c : cases) {
        TempDir dir;
        XyFixture xy = writeXy(dir, "universe.xy", layout);
        std::string journal = xy.path + ".skyload-journal";
        OpenedXyFile mapped{};
        ASSERT_EQ(openXyFile(xy.path.c_str(), ToolMode::ReadWrite, mapped), ToolStatus::Ok);
        // A second name for the file first opened, to see it after a rename over it; made
        // once it is open, as the opening refuses a file with other names.
        ASSERT_EQ(link(xy.path.c_str(), dir.path("first-name").c_str()), 0);
        EXPECT_EQ(mapped.journal, journal);
        PlanetList planets{first, 2, 30, 100};
        mapped.validatedEnd = first + 3 * RECORD_SIZE;
        std::vector<uint8_t> placed(xy.bytes.begin(), xy.bytes.begin() + mapped.validatedEnd);
        std::copy(records, records + sizeof records, placed.begin() + first);
        c.change(xy.path, other);
        std::vector<uint8_t> now = fileBytes(dir.path("first-name"));
        std::vector<uint8_t> nowAtPath = fileBytes(xy.path);
        WriteBack result = WriteBack::Refused;
        std::string printed =
            printedBy([&] { result = writeBackXyFile(mapped, planets, placed.data()); });
        platformFailFlushes(0);
        closeXyFile(mapped);
        std::string message = replaced(replaced(c.message, "{xy}", xy.path), "{journal}", journal);
        EXPECT_EQ(printed, message) << c.name;
        bool written = result == WriteBack::Committed;
        EXPECT_EQ(written, c.written) << c.name;
        // The commit renamed the journal to the undo record.
        EXPECT_EQ(access((xy.path + ".skyload-undo").c_str(), F_OK) == 0, c.written) << c.name;
        std::vector<uint8_t> expected = now;
        if (c.written)
            std::copy(records, records + sizeof records, expected.begin() + first);
        EXPECT_EQ(fileBytes(dir.path("first-name")), expected) << c.name;
        if (!c.written) {
            EXPECT_EQ(fileBytes(xy.path), nowAtPath) << c.name;
        }
        EXPECT_EQ(access(journal.c_str(), F_OK) == 0, c.journalLeft) << c.name;
    }
}

// A journal left by a write-back whose every flush failed: the next opening puts the old
// records back from it, says so, and removes it.
TEST(WriteBack, AJournalLeftBehindIsAppliedByTheNextOpening)
{
    XyLayout layout = layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2)});
    TempDir dir;
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    const uint32_t first = planetOffset(layout);
    OpenedXyFile mapped{};
    ASSERT_EQ(openXyFile(xy.path.c_str(), ToolMode::ReadWrite, mapped), ToolStatus::Ok);
    mapped.validatedEnd = first + 3 * RECORD_SIZE;
    std::vector<uint8_t> placed(xy.bytes.begin(), xy.bytes.begin() + mapped.validatedEnd);
    std::fill(placed.begin() + first, placed.begin() + first + 8, 0x77);
    platformFailFlushes(UINT32_MAX);
    (void)printedBy([&] { writeBackXyFile(mapped, {first, 2, 30, 100}, placed.data()); });
    platformFailFlushes(0);
    closeXyFile(mapped);
    // As a crash after the copy would leave it: the new records on the disk.
    std::vector<uint8_t> mixed = xy.bytes;
    std::fill(mixed.begin() + first, mixed.begin() + first + 8, 0x77);
    ASSERT_TRUE(writeFileBytes(xy.path, mixed));
    for (ToolMode mode : {ToolMode::ReadOnly, ToolMode::ReadWrite}) {
        std::string printed = printedBy(
            [&] { EXPECT_EQ(openXyFile(xy.path.c_str(), mode, mapped), ToolStatus::Ok); });
        std::vector<uint8_t> held(mapped.file.bytes, mapped.file.bytes + mapped.file.held);
        closeXyFile(mapped);
        // Only the first opening finds the journal.
        EXPECT_EQ(printed, mode == ToolMode::ReadOnly
                               ? "Warning: the planet records of " + xy.path +
                                     " were put back as they were before an interrupted import\n"
                               : "");
        EXPECT_EQ(held, xy.bytes);
        EXPECT_EQ(fileBytes(xy.path), xy.bytes);
        EXPECT_NE(access((xy.path + ".skyload-journal").c_str(), F_OK), 0);
    }
}

// The check of a placement against the list it was placed in, as the next run reads it.
TEST(NextRead, SameListOrWhatWouldChange)
{
    // The header block of 4 bytes and the second of none put the list at offset 8, so
    // that its third record covers the filetype byte at 16 (which holds 0 there).
    XyLayout overlapping =
        layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2), planetWord(0, 1200, 3)},
                   (8 << 10) | 4, (7 << 10) | 0);
    ASSERT_EQ(planetOffset(overlapping), 8u);
    XyLayout plain = layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2)});
    struct Case {
        const char* name;
        XyLayout layout;
        uint32_t record; // the record rewritten
        uint32_t word;   // with this word
        NextRead result;
        uint8_t filetype; // the next run's filetype byte
        uint32_t count;   // the next run's count, where it gets so far
    };
    const Case cases[] = {
        {"another position", plain, 1, planetWord(21, 1300, 50), NextRead::Same, 0, 2},
        {"the filetype byte kept", overlapping, 2, planetWord(256, 1300, 51), NextRead::Same, 0, 3},
        {"the filetype byte changed", overlapping, 2, planetWord(5, 1300, 51),
         NextRead::FiletypeChanged, 5, 0},
        {"a record read as the terminator", plain, 1, 0x00000002, NextRead::ListChanged, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = buildXyFile(c.layout);
        uint32_t first = planetOffset(c.layout);
        uint32_t count = uint32_t(c.layout.records.size());
        bytes.resize(first + (count + 1) * RECORD_SIZE);
        storeLe32(bytes.data() + first + c.record * RECORD_SIZE, c.word);
        uint8_t filetype = 0xEE;
        uint32_t nextCount = 0xEEEE;
        std::string printed = printedBy([&] {
            EXPECT_EQ(checkNextRead(viewOver(bytes), {first, count, 0, 0}, filetype, nextCount),
                      c.result)
                << c.name;
        });
        EXPECT_EQ(printed, "") << c.name;
        EXPECT_EQ(filetype, c.filetype) << c.name;
        EXPECT_EQ(nextCount, c.count) << c.name;
    }
}

} // namespace
