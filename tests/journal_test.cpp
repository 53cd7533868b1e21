// The journal's bytes: what a write-back keeps, and how a later run tells a whole journal
// of this very file from one cut short by a crash or one of another file.
#include "journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes patterned(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7 + i / 253);
    return bytes;
}

// The journal for [offset, offset + size) of `file`, as a write-back lays it out.
Bytes journalOf(const Bytes& file, uint64_t offset, uint64_t size)
{
    JournalFrame frame = frameJournal(file.data(), offset, size, file.size());
    Bytes journal(JOURNAL_HEAD_SIZE + size + JOURNAL_TAIL_SIZE);
    std::memcpy(journal.data(), frame.head, JOURNAL_HEAD_SIZE);
    std::copy(file.begin() + ptrdiff_t(offset), file.begin() + ptrdiff_t(offset + size),
              journal.begin() + JOURNAL_HEAD_SIZE);
    std::memcpy(journal.data() + JOURNAL_HEAD_SIZE + size, frame.tail, JOURNAL_TAIL_SIZE);
    return journal;
}

TEST(Journal, ReadsBackWhatWasKept)
{
    const Bytes file = patterned(1000, 3);
    struct Case {
        uint64_t offset;
        uint64_t size;
    };
    for (const Case& c : {Case{74, 8}, Case{0, 0}, Case{0, 1000}, Case{999, 1}, Case{500, 0}}) {
        Bytes journal = journalOf(file, c.offset, c.size);
        EXPECT_EQ(journal.size(), JOURNAL_HEAD_SIZE + c.size + JOURNAL_TAIL_SIZE);
        JournalRecord record{};
        ASSERT_EQ(readJournal(journal.data(), journal.size(), record), JournalCheck::Complete)
            << c.offset << "+" << c.size;
        EXPECT_EQ(record.offset, c.offset);
        EXPECT_EQ(record.size, c.size);
        EXPECT_EQ(record.fileLength, file.size());
        EXPECT_EQ(
            Bytes(record.old, record.old + record.size),
            Bytes(file.begin() + ptrdiff_t(c.offset), file.begin() + ptrdiff_t(c.offset + c.size)));
        EXPECT_TRUE(journalFits(record, file.size(), ByteView{file.data(), uint32_t(file.size())}));
    }
}

// A crash while the journal was written leaves any prefix of it, or a block of zeros
// where the system had allocated but not yet written; a bit may flip on a bad disk.
TEST(Journal, ACutOrDamagedJournalIsIncomplete)
{
    const Bytes file = patterned(300, 9);
    const Bytes journal = journalOf(file, 74, 40);
    JournalRecord record{};
    for (size_t length = 0; length < journal.size(); ++length)
        EXPECT_EQ(readJournal(journal.data(), length, record), JournalCheck::Incomplete)
            << "cut to " << length;
    for (size_t at = 0; at < journal.size(); ++at) {
        Bytes damaged = journal;
        damaged[at] ^= 0x10;
        EXPECT_EQ(readJournal(damaged.data(), damaged.size(), record), JournalCheck::Incomplete)
            << "bit flipped at " << at;
    }
    Bytes zeroed = journal;
    std::fill(zeroed.begin() + JOURNAL_HEAD_SIZE, zeroed.end(), 0);
    EXPECT_EQ(readJournal(zeroed.data(), zeroed.size(), record), JournalCheck::Incomplete);
    Bytes longer = journal;
    longer.push_back(0);
    EXPECT_EQ(readJournal(longer.data(), longer.size(), record), JournalCheck::Incomplete);
}

// A journal is applied only to the file it was made for: another file under the name
// differs in its length, or in the bytes before the range, which an import never changes.
TEST(Journal, FitsOnlyTheFileItWasMadeFor)
{
    const Bytes file = patterned(300, 9);
    const Bytes journal = journalOf(file, 74, 40);
    JournalRecord record{};
    ASSERT_EQ(readJournal(journal.data(), journal.size(), record), JournalCheck::Complete);
    auto fits = [&record](const Bytes& now) {
        return journalFits(record, now.size(), ByteView{now.data(), uint32_t(now.size())});
    };
    Bytes rewritten = file;
    std::fill(rewritten.begin() + 74, rewritten.begin() + 114, 0xEE);
    EXPECT_TRUE(fits(rewritten)) << "the range itself may hold anything";
    Bytes after = file;
    after[200] ^= 1;
    EXPECT_TRUE(fits(after)) << "bytes after the range are not the journal's";
    Bytes header = file;
    header[16] ^= 1;
    EXPECT_FALSE(fits(header));
    Bytes lastBefore = file;
    lastBefore[73] ^= 1;
    EXPECT_FALSE(fits(lastBefore));
    Bytes longer = file;
    longer.push_back(0);
    EXPECT_FALSE(fits(longer));
    Bytes shorter(file.begin(), file.begin() + 113);
    EXPECT_FALSE(fits(shorter));
    // Fewer bytes at hand than the range's offset: never read past them.
    EXPECT_FALSE(journalFits(record, file.size(), ByteView{file.data(), 73}));
}

} // namespace
