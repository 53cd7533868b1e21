#include "journal.h"

#include <cstring>

namespace
{

const uint8_t JOURNAL_MAGIC[8] = {'S', 'K', 'Y', 'J', 'R', 'N', 'L', '1'};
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

} // namespace

uint64_t checksumOf(const uint8_t* data, uint64_t size, uint64_t sum)
{
    for (uint64_t i = 0; i < size; ++i)
        sum = (sum ^ data[i]) * CHECKSUM_PRIME;
    return sum;
}

JournalFrame frameJournal(const uint8_t* bytes, uint64_t offset, uint64_t size, uint64_t fileLength)
{
    JournalFrame frame{};
    std::memcpy(frame.head, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC);
    storeLe64(frame.head + 8, offset);
    storeLe64(frame.head + 16, size);
    storeLe64(frame.head + 24, fileLength);
    storeLe64(frame.head + 32, checksumOf(bytes, offset));
    uint64_t sum = checksumOf(frame.head, JOURNAL_HEAD_SIZE);
    storeLe64(frame.tail, checksumOf(bytes + offset, size, sum));
    return frame;
}

JournalCheck readJournal(const uint8_t* bytes, uint64_t size, JournalRecord& record)
{
    const uint64_t framing = JOURNAL_HEAD_SIZE + JOURNAL_TAIL_SIZE;
    if (size < framing || std::memcmp(bytes, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC) != 0)
        return JournalCheck::Incomplete;
    JournalRecord found{loadLe64(bytes + 8), loadLe64(bytes + 16), loadLe64(bytes + 24),
                        loadLe64(bytes + 32), bytes + JOURNAL_HEAD_SIZE};
    // The range's length decides where the checksum lies: compared by subtraction, as
    // a length read from a torn file can be anything.
    if (found.size != size - framing)
        return JournalCheck::Incomplete;
    uint64_t body = JOURNAL_HEAD_SIZE + found.size;
    if (checksumOf(bytes, body) != loadLe64(bytes + body))
        return JournalCheck::Incomplete;
    record = found;
    return JournalCheck::Complete;
}

bool journalFits(const JournalRecord& record, uint64_t fileLength, ByteView head)
{
    return record.fileLength == fileLength && record.offset <= fileLength &&
           record.size <= fileLength - record.offset && record.offset <= head.size &&
           checksumOf(head.data, record.offset) == record.headChecksum;
}
