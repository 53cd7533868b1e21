#include "sparse_write.h"

namespace
{

// A run of whole blocks: skipped when it is a hole, written otherwise.
bool emitRun(OutputFile& out, const uint8_t* data, uint64_t size, bool hole)
{
    return hole ? platformSkipAhead(out, size) : platformWriteAll(out, data, size);
}

} // namespace

bool writeSparse(OutputFile& out, const uint8_t* data, uint64_t size)
{
    if (!out.canSkip)
        return platformWriteAll(out, data, size);
    // Blocks are aligned to the file's offsets, not to `data`, so that a skipped block
    // is a whole block of the file system and becomes a hole.
    const uint64_t start = out.position;
    uint64_t done = 0;   // bytes of `data` written or skipped
    bool inHole = false; // whether the blocks from `done` on are all zero
    uint64_t i = 0;
    while (i < size) {
        uint64_t end = i + (HOLE_BLOCK - (start + i) % HOLE_BLOCK);
        if (end >= size)
            break; // the last block is written whatever it holds
        bool zero = isAllZero(data + i, end - i);
        if (zero != inHole) {
            if (!emitRun(out, data + done, i - done, inHole))
                return false;
            done = i;
            inHole = zero;
        }
        i = end;
    }
    return emitRun(out, data + done, i - done, inHole) && platformWriteAll(out, data + i, size - i);
}
