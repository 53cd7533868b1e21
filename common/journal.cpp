#include "journal.h"

#include "xy_file.h"

#include <cstring>

namespace
{

const uint8_t JOURNAL_MAGIC[8] = {'S', 'K', 'Y', 'J', 'R', 'N', 'L', '2'};
const uint8_t EARLIER_MAGIC[8] = {'S', 'K', 'Y', 'J', 'R', 'N', 'L', '1'};
constexpr uint64_t CHECKSUM_PRIME = 0x100000001b3u;

void storeLe64(uint8_t* p, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

uint64_t loadLe64(const uint8_t* p)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

bool beginsWith(ByteView bytes, const uint8_t (&magic)[8])
{
    return bytes.size >= sizeof magic && std::memcmp(bytes.data, magic, sizeof magic) == 0;
}

JournalJudgement notOurs(Distrust reason)
{
    return JournalJudgement{JournalVerdict::NotOurs, reason, false, 0, 0, nullptr, nullptr};
}

uint32_t wordAt(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the range [offset, offset + size) lies inside the bytes at hand, which the
// caller reads up to the range's end, and so inside the file.
bool rangeInside(ByteView xy, uint64_t offset, uint64_t size)
{
    return offset <= xy.size && size <= xy.size - offset;
}

// Whether `bytes`, put at `offset`, leave the filetype byte 0: a planet list that starts
// close enough to the file's beginning holds that byte in a record, and a file whose
// byte is not 0 is no XY file any more. An import never writes such a list, nor did the
// file hold one before it.
bool keepsTheFiletype(const uint8_t* bytes, uint64_t offset, uint64_t size)
{
    bool covers = offset <= FILETYPE_OFFSET && FILETYPE_OFFSET - offset < size;
    return !covers || bytes[FILETYPE_OFFSET - offset] == 0;
}

// Whether `size` bytes are a planet list with its terminator and nothing after it: a
// whole number of words, the last one the terminator and no other.
bool isExactlyAList(const uint8_t* bytes, uint64_t size)
{
    if (size < RECORD_SIZE || size % RECORD_SIZE != 0)
        return false;
    for (uint64_t at = 0; at < size; at += RECORD_SIZE) {
        if (isTerminator(wordAt(bytes + at)) != (at + RECORD_SIZE == size))
            return false;
    }
    return true;
}

// Where the XY file's own header says the planet list begins; false when its header is
// not that of an XY file any more.
bool listStartOf(ByteView xy, uint32_t& listStart)
{
    XyFindings found{};
    if (checkXyFile(xy, found) != XyCheck::Valid)
        return false;
    listStart = found.listStart;
    return true;
}

// How the range of the XY file compares with the journal's old and new bytes.
enum class RangeHolds {
    Old,   // every byte its old value
    New,   // every byte its new value (and not all old)
    Mix,   // each byte its old or its new value
    Other, // some byte neither
};

RangeHolds compareRange(const uint8_t* now, const uint8_t* old, const uint8_t* fresh, uint64_t size)
{
    bool allOld = true;
    bool allNew = true;
    for (uint64_t i = 0; i < size; ++i) {
        bool isOld = now[i] == old[i];
        bool isNew = now[i] == fresh[i];
        if (!isOld && !isNew)
            return RangeHolds::Other;
        allOld = allOld && isOld;
        allNew = allNew && isNew;
    }
    return allOld ? RangeHolds::Old : allNew ? RangeHolds::New : RangeHolds::Mix;
}

// The earlier release's journal: the range's old bytes, with the file's length and the
// checksum of the bytes before the range to tell its file. Without the new bytes a
// restored copy of the same universe cannot be told from a torn write; what can be
// checked is that the range starts the planet list and lies inside the list that its
// old bytes make, so that putting them back writes nothing but planet records.
JournalJudgement judgeEarlier(ByteView journal, uint64_t fileLength, ByteView xy)
{
    const uint64_t framing = EARLIER_HEAD_SIZE + JOURNAL_TAIL_SIZE;
    if (journal.size < framing)
        return notOurs(Distrust::Size);
    uint64_t offset = loadLe64(journal.data + 8);
    uint64_t size = loadLe64(journal.data + 16);
    if (size != journal.size - framing)
        return notOurs(Distrust::Size);
    uint64_t body = EARLIER_HEAD_SIZE + size;
    if (checksumOf(journal.data, body) != loadLe64(journal.data + body))
        return notOurs(Distrust::Damaged);
    const uint8_t* old = journal.data + EARLIER_HEAD_SIZE;
    JournalJudgement stale{JournalVerdict::Stale, Distrust::None, true, offset, size, old, nullptr};
    uint32_t listStart = 0;
    bool fits = loadLe64(journal.data + 24) == fileLength && rangeInside(xy, offset, size) &&
                listStartOf(xy, listStart) && offset == listStart &&
                checksumOf(xy.data, offset) == loadLe64(journal.data + 32);
    // The list as it reads with the old bytes back in place reaches past the range: no
    // word of the old bytes is the terminator, so that they are planet records, all.
    for (uint64_t at = 0; fits && at < size; at += RECORD_SIZE)
        fits = size % RECORD_SIZE == 0 && !isTerminator(wordAt(old + at));
    if (!fits || !keepsTheFiletype(old, offset, size))
        return stale;
    bool unwritten = std::memcmp(xy.data + offset, old, size_t(size)) == 0;
    stale.verdict = unwritten ? JournalVerdict::Unwritten : JournalVerdict::PutBack;
    return stale;
}

} // namespace

uint64_t checksumOf(const uint8_t* data, uint64_t size, uint64_t sum)
{
    for (uint64_t i = 0; i < size; ++i)
        sum = (sum ^ data[i]) * CHECKSUM_PRIME;
    return sum;
}

JournalFrame frameJournal(FileIdentity identity, uint64_t fileLength, uint64_t offset,
                          uint64_t size, const uint8_t* before, const uint8_t* after)
{
    JournalFrame frame{};
    std::memcpy(frame.head, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC);
    storeLe64(frame.head + 8, identity.device);
    storeLe64(frame.head + 16, identity.index);
    storeLe64(frame.head + 24, fileLength);
    storeLe64(frame.head + 32, offset);
    storeLe64(frame.head + 40, size);
    uint64_t sum = checksumOf(frame.head, JOURNAL_HEAD_SIZE);
    sum = checksumOf(before, size, sum);
    storeLe64(frame.tail, checksumOf(after, size, sum));
    return frame;
}

std::vector<uint8_t> journalBytes(FileIdentity identity, uint64_t fileLength, uint64_t offset,
                                  uint64_t size, const uint8_t* before, const uint8_t* after)
{
    JournalFrame frame = frameJournal(identity, fileLength, offset, size, before, after);
    // One allocation, the pieces copied in: GCC 12 at -O3 takes a vector's insert of a
    // small array for an overflow (-Warray-bounds).
    std::vector<uint8_t> journal(JOURNAL_HEAD_SIZE + 2 * size_t(size) + JOURNAL_TAIL_SIZE);
    uint8_t* at = journal.data();
    std::memcpy(at, frame.head, JOURNAL_HEAD_SIZE);
    at += JOURNAL_HEAD_SIZE;
    if (size > 0) {
        std::memcpy(at, before, size_t(size));
        std::memcpy(at + size, after, size_t(size));
    }
    std::memcpy(at + 2 * size, frame.tail, JOURNAL_TAIL_SIZE);
    return journal;
}

const char* distrustText(Distrust reason)
{
    switch (reason) {
    case Distrust::None:
        break;
    case Distrust::SymbolicLink:
        return "it is a symbolic link";
    case Distrust::Directory:
        return "it is a directory";
    case Distrust::NotRegular:
        return "it is not a regular file";
    case Distrust::OtherNames:
        return "it has other names (hard links)";
    case Distrust::Owner:
        return "it belongs to another user";
    case Distrust::OthersMayWrite:
        return "other users may write it";
    case Distrust::Size:
        return "its size is not a journal's of this file";
    case Distrust::NotAJournal:
        return "it is not a journal";
    case Distrust::Damaged:
        return "it is damaged";
    case Distrust::OtherFile:
        return "it was written for another file";
    case Distrust::Unreadable:
        return "it cannot be read";
    }
    return "";
}

Distrust distrustOf(const SideFacts& facts, uint64_t xyLength)
{
    switch (facts.kind) {
    case SideKind::Missing:
        return Distrust::None;
    case SideKind::Regular:
        break;
    case SideKind::SymbolicLink:
        return Distrust::SymbolicLink;
    case SideKind::Directory:
        return Distrust::Directory;
    case SideKind::Other:
        return Distrust::NotRegular;
    }
    if (facts.links != 1)
        return Distrust::OtherNames;
    if (!facts.ownerTrusted)
        return Distrust::Owner;
    if (facts.othersMayWrite)
        return Distrust::OthersMayWrite;
    // The range lies inside the XY file, old and new bytes twice its length at most: a
    // longer file is no journal of it, and is never read.
    uint64_t largest = JOURNAL_HEAD_SIZE + JOURNAL_TAIL_SIZE + 2 * xyLength;
    return facts.size > largest || facts.size > UINT32_MAX ? Distrust::Size : Distrust::None;
}

bool journalRange(ByteView journal, uint64_t& offset, uint64_t& size)
{
    // Compared by subtraction and division: a length read from a planted file can be
    // anything, and doubled it could wrap around.
    if (beginsWith(journal, JOURNAL_MAGIC) &&
        journal.size >= JOURNAL_HEAD_SIZE + JOURNAL_TAIL_SIZE) {
        offset = loadLe64(journal.data + 32);
        size = loadLe64(journal.data + 40);
        uint64_t both = journal.size - JOURNAL_HEAD_SIZE - JOURNAL_TAIL_SIZE;
        return both % 2 == 0 && size == both / 2;
    }
    if (beginsWith(journal, EARLIER_MAGIC) &&
        journal.size >= EARLIER_HEAD_SIZE + JOURNAL_TAIL_SIZE) {
        offset = loadLe64(journal.data + 8);
        size = loadLe64(journal.data + 16);
        return size == journal.size - EARLIER_HEAD_SIZE - JOURNAL_TAIL_SIZE;
    }
    return false;
}

JournalJudgement judgeJournal(ByteView journal, FileIdentity identity, uint64_t fileLength,
                              ByteView xy)
{
    if (journal.size == 0)
        return JournalJudgement{
            JournalVerdict::Emptied, Distrust::None, false, 0, 0, nullptr, nullptr};
    if (beginsWith(journal, EARLIER_MAGIC))
        return judgeEarlier(journal, fileLength, xy);
    if (!beginsWith(journal, JOURNAL_MAGIC))
        return notOurs(Distrust::NotAJournal);
    const uint64_t framing = JOURNAL_HEAD_SIZE + JOURNAL_TAIL_SIZE;
    if (journal.size < framing)
        return notOurs(Distrust::Size);
    uint64_t size = loadLe64(journal.data + 40);
    // Compared by subtraction and division: a length read from a planted file can be
    // anything, and doubled it could wrap around.
    if ((journal.size - framing) % 2 != 0 || size != (journal.size - framing) / 2)
        return notOurs(Distrust::Size);
    uint64_t body = JOURNAL_HEAD_SIZE + 2 * size;
    if (checksumOf(journal.data, body) != loadLe64(journal.data + body))
        return notOurs(Distrust::Damaged);
    if (loadLe64(journal.data + 8) != identity.device ||
        loadLe64(journal.data + 16) != identity.index)
        return notOurs(Distrust::OtherFile);

    uint64_t offset = loadLe64(journal.data + 32);
    const uint8_t* old = journal.data + JOURNAL_HEAD_SIZE;
    const uint8_t* fresh = old + size;
    JournalJudgement judged{JournalVerdict::Stale, Distrust::None, false, offset, size, old, fresh};
    uint32_t listStart = 0;
    bool fits =
        loadLe64(journal.data + 24) == fileLength && rangeInside(xy, offset, size) &&
        listStartOf(xy, listStart) && offset == listStart && isExactlyAList(old, size) &&
        isExactlyAList(fresh, size) &&
        std::memcmp(old + size - RECORD_SIZE, fresh + size - RECORD_SIZE, RECORD_SIZE) == 0 &&
        keepsTheFiletype(old, offset, size) && keepsTheFiletype(fresh, offset, size);
    if (!fits)
        return judged;
    switch (compareRange(xy.data + offset, old, fresh, size)) {
    case RangeHolds::Old:
        judged.verdict = JournalVerdict::Unwritten;
        break;
    case RangeHolds::New:
    case RangeHolds::Mix:
        judged.verdict = JournalVerdict::PutBack;
        break;
    case RangeHolds::Other:
        break;
    }
    return judged;
}

UndoFit judgeUndoRecord(ByteView record, FileIdentity identity, uint64_t fileLength, ByteView xy,
                        JournalJudgement& judgement)
{
    judgement = judgeJournal(record, identity, fileLength, xy);
    if (judgement.earlierRelease && judgement.verdict != JournalVerdict::NotOurs)
        judgement = notOurs(Distrust::NotAJournal);
    if (judgement.verdict == JournalVerdict::NotOurs)
        return UndoFit::NotOurs;
    // Stale on the layout or a byte that is neither; an emptied record holds nothing.
    bool judgedRange = judgement.verdict == JournalVerdict::Unwritten ||
                       judgement.verdict == JournalVerdict::PutBack;
    if (!judgedRange ||
        std::memcmp(xy.data + judgement.offset, judgement.fresh, size_t(judgement.size)) != 0)
        return UndoFit::Changed;
    return UndoFit::Fits;
}

JournalJudgement judgeFoundJournal(const SideFacts& facts, ByteView journal, FileIdentity identity,
                                   uint64_t fileLength, ByteView xy)
{
    if (facts.kind == SideKind::Missing)
        return JournalJudgement{
            JournalVerdict::Absent, Distrust::None, false, 0, 0, nullptr, nullptr};
    Distrust reason = distrustOf(facts, fileLength);
    if (reason != Distrust::None)
        return notOurs(reason);
    return judgeJournal(journal, identity, fileLength, xy);
}

void applyJournal(const JournalJudgement& judged, uint8_t* xy, uint64_t size)
{
    if (judged.verdict != JournalVerdict::PutBack || judged.offset > size ||
        judged.size > size - judged.offset)
        return;
    std::memcpy(xy + judged.offset, judged.old, size_t(judged.size));
}

std::string journalNotice(const JournalJudgement& judged, bool writer, const JournalNames& names)
{
    std::string line;
    switch (judged.verdict) {
    case JournalVerdict::Absent:
    case JournalVerdict::Emptied:
    case JournalVerdict::Unwritten:
        break;
    case JournalVerdict::PutBack:
        line = "Warning: the planet records of " + names.xy +
               " were put back as they were before an interrupted import\n";
        break;
    case JournalVerdict::Stale:
        line = "Warning: the journal " + names.journal +
               " of an interrupted import no longer fits " + names.xy +
               ", which was changed since (a copy put back, another file moved in, " +
               "or another program's edit); it was not applied, and was set aside as " +
               names.stale + "\n";
        break;
    case JournalVerdict::NotOurs:
        line = (writer ? "Error: " : "Warning: ") + names.journal + ", owned by " + names.owner +
               ", is not a journal of " + names.xy + " that can be trusted (" +
               distrustText(judged.reason) + "); ";
        line += writer ? "nothing was written. Move it away and run again, or, if you cannot, "
                         "move " +
                             names.xy + " to a folder of your own\n"
                       : "it was left alone, and " + names.xy + " is read as it stands\n";
        break;
    }
    return line;
}
