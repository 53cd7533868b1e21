// The journal's protocol over bytes in memory: what a run found at the journal's path
// (its kind, names, owner, mode, size and bytes) and the XY file's bytes, against what is
// put back, what the file holds afterwards and what is said. The files themselves are
// the fault table's (fault_injection_test.cpp).
#include "journal.h"
#include "xy_file.h"
#include "xy_fixtures.h"
#include "xy_generator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const FileIdentity IDENTITY = {7, 42};
const FileIdentity ANOTHER_FILE = {7, 43};

XyLayout layoutWith(std::vector<uint32_t> records)
{
    XyLayout layout;
    layout.records = std::move(records);
    return layout;
}

// The universe before an import, after it, and as a copy put back or another program
// leaves it: three planets, the list of the same length each time.
const XyLayout BEFORE_LAYOUT =
    layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2), planetWord(5, 1200, 3)});
const Bytes BEFORE = buildXyFile(BEFORE_LAYOUT);
const Bytes AFTER = buildXyFile(
    layoutWith({planetWord(12, 1010, 49), planetWord(3, 1300, 50), planetWord(40, 1005, 51)}));
const Bytes RESTORED = buildXyFile(
    layoutWith({planetWord(11, 1000, 1), planetWord(20, 1100, 2), planetWord(5, 1200, 3)}));
const uint32_t LIST = planetOffset(BEFORE_LAYOUT);
const uint32_t LIST_SIZE = 4 * RECORD_SIZE; // three records and the terminator

// `from` with the bytes [begin, end) of `to`: a write torn anywhere.
Bytes torn(const Bytes& from, const Bytes& to, uint32_t begin, uint32_t end)
{
    Bytes bytes = from;
    std::copy(to.begin() + begin, to.begin() + end, bytes.begin() + begin);
    return bytes;
}

Bytes journalOf(const Bytes& before, const Bytes& after, uint64_t offset, uint64_t size,
                FileIdentity identity = IDENTITY)
{
    return journalBetween(before, after, offset, size, identity);
}

void storeLe64(uint8_t* p, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// A journal whose checksum is made to fit whatever its other bytes say, as anyone can.
Bytes resealed(Bytes journal)
{
    uint64_t body = journal.size() - JOURNAL_TAIL_SIZE;
    storeLe64(journal.data() + body, checksumOf(journal.data(), body));
    return journal;
}

const Bytes JOURNAL = journalOf(BEFORE, AFTER, LIST, LIST_SIZE);

// Planted by another user who can read the XY file: the whole file as its range, then one
// whose new bytes are the file's current list, so that every byte "fits".
Bytes plantedOverTheWholeFile()
{
    Bytes mallory(BEFORE.size(), 'M');
    return journalOf(BEFORE, mallory, 0, BEFORE.size());
}

Bytes plantedWithTheCurrentList()
{
    Bytes evil = BEFORE;
    storeLe32(evil.data() + LIST, planetWord(1000, 4000, 0));
    return journalOf(evil, BEFORE, LIST, LIST_SIZE);
}

enum class Found {
    Journal,     // a regular file of its own, the running user's, mode 0600
    OtherOwner,  // another user's
    GroupWrites, // mode 0620
    HardLinked,  // two names
    Symlink,
    Directory,
    Fifo,
};

SideFacts factsOf(Found found, uint64_t size)
{
    SideFacts facts{SideKind::Regular, {7, 99}, 1, true, false, size, "alice"};
    switch (found) {
    case Found::Journal:
        break;
    case Found::OtherOwner:
        facts.ownerTrusted = false;
        facts.ownerName = "mallory";
        break;
    case Found::GroupWrites:
        facts.othersMayWrite = true;
        break;
    case Found::HardLinked:
        facts.links = 2;
        break;
    case Found::Symlink:
        facts.kind = SideKind::SymbolicLink;
        break;
    case Found::Directory:
        facts.kind = SideKind::Directory;
        break;
    case Found::Fifo:
        facts.kind = SideKind::Other;
        break;
    }
    return facts;
}

const JournalNames NAMES = {"u.xy", "u.xy.skyload-journal", "u.xy.skyload-stale", "alice"};

const std::string PUT_BACK =
    "Warning: the planet records of u.xy were put back as they were before an interrupted "
    "import\n";
const std::string SET_ASIDE =
    "Warning: the journal u.xy.skyload-journal of an interrupted import no longer fits u.xy, "
    "which was changed since (a copy put back, another file moved in, or another program's "
    "edit); it was not applied, and was set aside as u.xy.skyload-stale\n";

// skyload's line and skydump's for a file at the journal's path not to be trusted.
std::string refused(const std::string& owner, const std::string& reason)
{
    return "Error: u.xy.skyload-journal, owned by " + owner +
           ", is not a journal of u.xy that can be trusted (" + reason +
           "); nothing was written. Move it away and run again, or, if you cannot, move u.xy "
           "to a folder of your own\n";
}

std::string leftAlone(const std::string& owner, const std::string& reason)
{
    return "Warning: u.xy.skyload-journal, owned by " + owner +
           ", is not a journal of u.xy that can be trusted (" + reason +
           "); it was left alone, and u.xy is read as it stands\n";
}

struct ProtocolCase {
    const char* name;
    Bytes xy;      // the XY file's bytes as the run finds them
    Bytes journal; // what lies at the journal's path
    Found found;
    JournalVerdict verdict;
    Distrust reason;                 // on NotOurs
    Bytes xyAfter;                   // once the judgement is acted on
    uint64_t factsSize = UINT64_MAX; // the size the system reports, where not the bytes'
};

std::vector<ProtocolCase> protocolCases()
{
    const Bytes planted = plantedOverTheWholeFile();
    const Bytes currentList = plantedWithTheCurrentList();
    Bytes damaged = JOURNAL;
    damaged[JOURNAL_HEAD_SIZE + 3] ^= 1;
    Bytes cut = JOURNAL;
    cut.pop_back();
    Bytes otherLength = AFTER;
    otherLength.push_back(0);
    // Ranges that are not the planet list: past the terminator into what follows it; one
    // record short of it; ending in terminators that differ.
    Bytes afterTrailer = AFTER;
    afterTrailer[LIST + LIST_SIZE + 1] ^= 0x5A;
    Bytes otherTerminator = AFTER;
    storeLe32(otherTerminator.data() + LIST + 3 * RECORD_SIZE, 0x00010002);
    Bytes earlyEnd = AFTER;
    storeLe32(earlyEnd.data() + LIST + RECORD_SIZE, 0x00000002);
    Bytes v1Mixed = torn(BEFORE, AFTER, LIST, LIST + 6);
    Bytes v1OtherHead = BEFORE;
    v1OtherHead[20] ^= 1;
    Bytes junk(64, 0xA5);
    // A list at offset 8, whose third record holds the filetype byte at 16: old bytes that
    // would make it 5 are no list this file ever held.
    XyLayout overFiletype =
        layoutWith({planetWord(10, 1000, 1), planetWord(20, 1100, 2), planetWord(0, 1200, 3)});
    overFiletype.firstHeader = (8 << 10) | 4;
    overFiletype.secondHeader = (7 << 10) | 0;
    const Bytes filetypeKept = buildXyFile(overFiletype);
    Bytes filetypeChanged = filetypeKept;
    filetypeChanged[FILETYPE_OFFSET] = 5; // the third planet's X distance 5
    return {
        {"the write torn in a record: put back", torn(BEFORE, AFTER, LIST, LIST + 7), JOURNAL,
         Found::Journal, JournalVerdict::PutBack, Distrust::None, BEFORE},
        {"the whole new list, not committed: put back", AFTER, JOURNAL, Found::Journal,
         JournalVerdict::PutBack, Distrust::None, BEFORE},
        {"nothing written yet: removed", BEFORE, JOURNAL, Found::Journal, JournalVerdict::Unwritten,
         Distrust::None, BEFORE},
        {"an emptied journal: removed",
         AFTER,
         {},
         Found::Journal,
         JournalVerdict::Emptied,
         Distrust::None,
         AFTER},
        {"a backup copied over the file: stale", RESTORED, JOURNAL, Found::Journal,
         JournalVerdict::Stale, Distrust::None, RESTORED},
        {"another program's list, torn with ours: stale", torn(RESTORED, AFTER, LIST + 4, LIST + 8),
         JOURNAL, Found::Journal, JournalVerdict::Stale, Distrust::None,
         torn(RESTORED, AFTER, LIST + 4, LIST + 8)},
        {"another universe moved in: another identity", AFTER,
         journalOf(BEFORE, AFTER, LIST, LIST_SIZE, ANOTHER_FILE), Found::Journal,
         JournalVerdict::NotOurs, Distrust::OtherFile, AFTER},
        {"the file's length changed: stale", otherLength, journalOf(BEFORE, AFTER, LIST, LIST_SIZE),
         Found::Journal, JournalVerdict::Stale, Distrust::None, otherLength},
        {"planted by another user over the whole file", BEFORE, planted, Found::OtherOwner,
         JournalVerdict::NotOurs, Distrust::Owner, BEFORE},
        {"planted with the current list by another user", BEFORE, currentList, Found::OtherOwner,
         JournalVerdict::NotOurs, Distrust::Owner, BEFORE},
        {"planted, group-writable", BEFORE, currentList, Found::GroupWrites,
         JournalVerdict::NotOurs, Distrust::OthersMayWrite, BEFORE},
        {"a trusted journal over the whole file is not the list: stale", BEFORE, planted,
         Found::Journal, JournalVerdict::Stale, Distrust::None, BEFORE},
        {"hard-linked", AFTER, JOURNAL, Found::HardLinked, JournalVerdict::NotOurs,
         Distrust::OtherNames, AFTER},
        {"a symbolic link", AFTER, JOURNAL, Found::Symlink, JournalVerdict::NotOurs,
         Distrust::SymbolicLink, AFTER},
        {"a directory",
         AFTER,
         {},
         Found::Directory,
         JournalVerdict::NotOurs,
         Distrust::Directory,
         AFTER},
        {"a FIFO", AFTER, {}, Found::Fifo, JournalVerdict::NotOurs, Distrust::NotRegular, AFTER},
        {"3 GB, sparse",
         AFTER,
         {},
         Found::Journal,
         JournalVerdict::NotOurs,
         Distrust::Size,
         AFTER,
         uint64_t(3) << 30},
        {"one byte short of its head's length", AFTER, cut, Found::Journal, JournalVerdict::NotOurs,
         Distrust::Size, AFTER},
        {"a flipped bit", AFTER, damaged, Found::Journal, JournalVerdict::NotOurs,
         Distrust::Damaged, AFTER},
        {"not a journal", AFTER, junk, Found::Journal, JournalVerdict::NotOurs,
         Distrust::NotAJournal, AFTER},
        {"its range runs past the terminator: stale", afterTrailer,
         resealed(journalOf(BEFORE, afterTrailer, LIST, LIST_SIZE + 4)), Found::Journal,
         JournalVerdict::Stale, Distrust::None, afterTrailer},
        {"its terminators differ: stale", otherTerminator,
         journalOf(BEFORE, otherTerminator, LIST, LIST_SIZE), Found::Journal, JournalVerdict::Stale,
         Distrust::None, otherTerminator},
        {"a terminator inside its new bytes: stale", earlyEnd,
         journalOf(BEFORE, earlyEnd, LIST, LIST_SIZE), Found::Journal, JournalVerdict::Stale,
         Distrust::None, earlyEnd},
        {"old bytes that would change the filetype byte: stale", filetypeKept,
         journalOf(filetypeChanged, filetypeKept, 8, 4 * RECORD_SIZE), Found::Journal,
         JournalVerdict::Stale, Distrust::None, filetypeKept},
        {"the earlier release's journal, torn: put back", v1Mixed,
         earlierReleaseJournal(BEFORE, LIST, 3 * RECORD_SIZE), Found::Journal,
         JournalVerdict::PutBack, Distrust::None, BEFORE},
        {"the earlier release's journal, its head's bytes changed: stale", v1OtherHead,
         earlierReleaseJournal(BEFORE, LIST, 3 * RECORD_SIZE), Found::Journal,
         JournalVerdict::Stale, Distrust::None, v1OtherHead},
        {"the earlier release's journal over the terminator: stale", AFTER,
         earlierReleaseJournal(BEFORE, LIST, LIST_SIZE), Found::Journal, JournalVerdict::Stale,
         Distrust::None, AFTER},
        {"the earlier release's journal from offset 0: stale", AFTER,
         earlierReleaseJournal(BEFORE, 0, LIST), Found::Journal, JournalVerdict::Stale,
         Distrust::None, AFTER},
        {"the earlier release's, another user's", v1Mixed,
         earlierReleaseJournal(BEFORE, LIST, 3 * RECORD_SIZE), Found::OtherOwner,
         JournalVerdict::NotOurs, Distrust::Owner, v1Mixed},
    };
}

TEST(JournalProtocol, WhatIsFoundDecidesWhatIsAppliedAndSaid)
{
    for (const ProtocolCase& c : protocolCases()) {
        uint64_t size = c.factsSize != UINT64_MAX ? c.factsSize : c.journal.size();
        SideFacts facts = factsOf(c.found, size);
        JournalJudgement judged =
            judgeFoundJournal(facts, ByteView{c.journal.data(), uint32_t(c.journal.size())},
                              IDENTITY, c.xy.size(), ByteView{c.xy.data(), uint32_t(c.xy.size())});
        EXPECT_EQ(judged.verdict, c.verdict) << c.name;
        EXPECT_EQ(judged.reason, c.reason) << c.name;
        Bytes xy = c.xy;
        applyJournal(judged, xy.data(), xy.size());
        EXPECT_EQ(xy, c.xyAfter) << c.name;
        // A put back writes inside the planet list alone.
        if (judged.verdict == JournalVerdict::PutBack) {
            EXPECT_EQ(judged.offset, LIST) << c.name;
            EXPECT_TRUE(std::equal(xy.begin(), xy.begin() + LIST, c.xy.begin())) << c.name;
            EXPECT_TRUE(std::equal(xy.begin() + LIST + LIST_SIZE, xy.end(),
                                   c.xy.begin() + LIST + LIST_SIZE))
                << c.name;
        }
        JournalNames names = NAMES;
        names.owner = facts.ownerName;
        std::string skyload = journalNotice(judged, true, names);
        std::string skydump = journalNotice(judged, false, names);
        switch (c.verdict) {
        case JournalVerdict::PutBack:
            EXPECT_EQ(skyload, PUT_BACK) << c.name;
            EXPECT_EQ(skydump, PUT_BACK) << c.name;
            break;
        case JournalVerdict::Stale:
            EXPECT_EQ(skyload, SET_ASIDE) << c.name;
            EXPECT_EQ(skydump, SET_ASIDE) << c.name;
            break;
        case JournalVerdict::NotOurs:
            EXPECT_EQ(skyload, refused(facts.ownerName, distrustText(c.reason))) << c.name;
            EXPECT_EQ(skydump, leftAlone(facts.ownerName, distrustText(c.reason))) << c.name;
            break;
        case JournalVerdict::Absent:
        case JournalVerdict::Emptied:
        case JournalVerdict::Unwritten:
            EXPECT_EQ(skyload, "") << c.name;
            EXPECT_EQ(skydump, "") << c.name;
            break;
        }
    }
}

TEST(JournalProtocol, NothingAtItsPathIsNothingToDo)
{
    SideFacts missing{SideKind::Missing, {0, 0}, 0, false, false, 0, ""};
    JournalJudgement judged =
        judgeFoundJournal(missing, ByteView{nullptr, 0}, IDENTITY, AFTER.size(),
                          ByteView{AFTER.data(), uint32_t(AFTER.size())});
    EXPECT_EQ(judged.verdict, JournalVerdict::Absent);
}

// A head that declares lengths a planted file could carry: never read past the bytes
// there are, whatever they say.
TEST(JournalProtocol, LengthsInTheHeadAreNeverTrusted)
{
    const uint64_t sizes[] = {
        0, 1, 3, UINT64_MAX / 2, UINT64_MAX / 2 + 1, UINT64_MAX, uint64_t(1) << 63, LIST_SIZE + 1};
    const uint64_t offsets[] = {0, LIST, UINT64_MAX, UINT64_MAX - 3, AFTER.size()};
    for (uint64_t size : sizes) {
        for (uint64_t offset : offsets) {
            Bytes journal = JOURNAL;
            storeLe64(journal.data() + 32, offset);
            storeLe64(journal.data() + 40, size);
            journal = resealed(journal);
            JournalJudgement judged =
                judgeFoundJournal(factsOf(Found::Journal, journal.size()),
                                  ByteView{journal.data(), uint32_t(journal.size())}, IDENTITY,
                                  AFTER.size(), ByteView{AFTER.data(), uint32_t(AFTER.size())});
            // Only the length the journal's own size gives passes; then only the list's
            // offset is anything but stale.
            JournalVerdict expected = size != LIST_SIZE ? JournalVerdict::NotOurs
                                      : offset == LIST  ? JournalVerdict::PutBack
                                                        : JournalVerdict::Stale;
            EXPECT_EQ(judged.verdict, expected) << offset << " " << size;
        }
    }
}

TEST(JournalProtocol, AnUndoRecordFitsOnlyTheListItsImportWrote)
{
    struct Case {
        const char* name;
        Bytes xy;
        Bytes record;
        UndoFit fit;
    };
    const Case cases[] = {
        {"the list as the import left it", AFTER, JOURNAL, UndoFit::Fits},
        {"the list as it was before", BEFORE, JOURNAL, UndoFit::Changed},
        {"a copy put back", RESTORED, JOURNAL, UndoFit::Changed},
        {"torn", torn(BEFORE, AFTER, LIST, LIST + 7), JOURNAL, UndoFit::Changed},
        {"another file's record", AFTER, journalOf(BEFORE, AFTER, LIST, LIST_SIZE, ANOTHER_FILE),
         UndoFit::NotOurs},
        {"the earlier release's journal", AFTER,
         earlierReleaseJournal(BEFORE, LIST, 3 * RECORD_SIZE), UndoFit::NotOurs},
        {"an emptied record", AFTER, {}, UndoFit::Changed},
    };
    for (const Case& c : cases) {
        JournalJudgement judged{};
        UndoFit fit =
            judgeUndoRecord(ByteView{c.record.data(), uint32_t(c.record.size())}, IDENTITY,
                            c.xy.size(), ByteView{c.xy.data(), uint32_t(c.xy.size())}, judged);
        EXPECT_EQ(fit, c.fit) << c.name;
        if (fit == UndoFit::Fits) {
            // Its old bytes go back, and the record turned round fits what they make.
            Bytes undone = c.xy;
            std::memcpy(undone.data() + judged.offset, judged.old, judged.size);
            EXPECT_EQ(undone, BEFORE) << c.name;
            Bytes turned = journalOf(AFTER, BEFORE, LIST, LIST_SIZE);
            EXPECT_EQ(judgeUndoRecord(ByteView{turned.data(), uint32_t(turned.size())}, IDENTITY,
                                      undone.size(),
                                      ByteView{undone.data(), uint32_t(undone.size())}, judged),
                      UndoFit::Fits)
                << c.name;
        }
    }
}

} // namespace
