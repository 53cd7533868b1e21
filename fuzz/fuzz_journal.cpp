// Fuzz target: any XY file and any bytes at its journal's path, with any kind, names,
// owner and mode, through the judgement a run makes of them before it reads the file,
// and the undo record's. Besides the sanitizers, it checks what the judgement promises:
// nothing is put back unless the journal is trusted; what is put back lies inside the
// planet list, where the file's own header says the list begins, and leaves a list that
// ends where the journal's range does; every other byte of the file stays as it was.
#include "fuzz_support.h"
#include "journal.h"
#include "map_geometry.h"
#include "xy_file.h"

#include <cstring>
#include <vector>

namespace
{

const FileIdentity STRANGER_FILE = {0x1234, 0x5678};

uint64_t loadLe64(const uint8_t* p)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

SideFacts factsOf(uint8_t flags, uint64_t size)
{
    const SideKind kinds[] = {SideKind::Regular, SideKind::SymbolicLink, SideKind::Directory,
                              SideKind::Other};
    uint8_t kind = flags & JOURNAL_KIND_MASK;
    return SideFacts{kind < 4 ? kinds[kind] : SideKind::Missing,
                     {1, 2},
                     (flags & JOURNAL_FLAG_LINKED) != 0 ? 2u : 1u,
                     (flags & JOURNAL_FLAG_STRANGER) == 0,
                     (flags & JOURNAL_FLAG_WRITABLE) != 0,
                     size,
                     "fuzz"};
}

// The journal, its checksum made to fit its bytes when the flags ask, so that the search
// reaches the checks behind it.
std::vector<uint8_t> journalOf(const JournalInput& input)
{
    std::vector<uint8_t> journal(input.journal.data, input.journal.data + input.journal.size);
    if ((input.flags & JOURNAL_FLAG_RESEAL) != 0 && journal.size() >= 8) {
        size_t body = journal.size() - 8;
        uint64_t sum = checksumOf(journal.data(), body);
        for (int i = 0; i < 8; ++i)
            journal[body + size_t(i)] = uint8_t(sum >> (8 * i));
    }
    return journal;
}

// What a put back left: the file's other bytes unchanged, the range inside the planet
// list that the file's header places, and a list that ends where the range does.
void checkPutBack(ByteView before, const std::vector<uint8_t>& after, const JournalJudgement& j)
{
    FUZZ_CHECK(j.offset <= before.size && j.size <= before.size - j.offset);
    FUZZ_CHECK(std::memcmp(after.data(), before.data, size_t(j.offset)) == 0);
    size_t end = size_t(j.offset + j.size);
    FUZZ_CHECK(std::memcmp(after.data() + end, before.data + end, before.size - end) == 0);
    XyFindings found{};
    FUZZ_CHECK(checkXyFile(before, found) == XyCheck::Valid);
    FUZZ_CHECK(found.listStart == j.offset);
    ByteView put{after.data(), uint32_t(after.size())};
    XyFindings again{};
    FUZZ_CHECK(checkXyFile(put, again) == XyCheck::Valid && again.listStart == found.listStart);
    if (j.fresh != nullptr) {
        // The whole list, its terminator last.
        PlanetList list{};
        LowPlanets low{};
        FUZZ_CHECK(countPlanets(put, found.listStart, list, low) == ScanStatus::Ok);
        FUZZ_CHECK(uint64_t(list.count + 1) * RECORD_SIZE == j.size);
    } else {
        // The earlier layout: planet records only, none of them the terminator.
        for (uint64_t at = 0; at < j.size; at += RECORD_SIZE) {
            uint32_t word = 0;
            FUZZ_CHECK(readLe32(put, uint32_t(j.offset + at), word) && !isTerminator(word));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JournalInput input = splitJournalInput(data, size);
    if (size < JOURNAL_INPUT_HEAD)
        return 0;
    std::vector<uint8_t> journal = journalOf(input);
    ByteView journalView{journal.data(), uint32_t(journal.size())};
    FileIdentity identity = STRANGER_FILE;
    if ((input.flags & JOURNAL_FLAG_ITS_FILE) != 0 && journal.size() >= 24)
        identity = FileIdentity{loadLe64(journal.data() + 8), loadLe64(journal.data() + 16)};
    SideFacts facts = factsOf(input.flags, journal.size());
    JournalJudgement judged =
        judgeFoundJournal(facts, journalView, identity, input.xy.size, input.xy);
    std::vector<uint8_t> after(input.xy.data, input.xy.data + input.xy.size);
    applyJournal(judged, after.data(), after.size());
    bool trusted =
        distrustOf(facts, input.xy.size) == Distrust::None && facts.kind == SideKind::Regular;
    if (judged.verdict == JournalVerdict::PutBack) {
        FUZZ_CHECK(trusted);
        checkPutBack(input.xy, after, judged);
    } else {
        FUZZ_CHECK(std::memcmp(after.data(), input.xy.data, input.xy.size) == 0);
    }
    if (judged.verdict == JournalVerdict::NotOurs)
        FUZZ_CHECK(judged.reason != Distrust::None);
    // The undo record's judgement of the same bytes: it fits only a list that holds its
    // new bytes exactly, and its old ones then make a whole list in the same place.
    JournalJudgement record{};
    if (trusted &&
        judgeUndoRecord(journalView, identity, input.xy.size, input.xy, record) == UndoFit::Fits) {
        FUZZ_CHECK(record.fresh != nullptr);
        FUZZ_CHECK(std::memcmp(input.xy.data + record.offset, record.fresh, size_t(record.size)) ==
                   0);
        std::vector<uint8_t> undone(input.xy.data, input.xy.data + input.xy.size);
        std::memcpy(undone.data() + record.offset, record.old, size_t(record.size));
        JournalJudgement asPutBack = record;
        checkPutBack(input.xy, undone, asPutBack);
    }
    return 0;
}
