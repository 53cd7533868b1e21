// The journal of a write-back into the XY file: the old bytes of the range about to be
// rewritten, with where they belong and checksums, kept in a file beside the XY file
// while the range is written. A run that finds one knows that an import stopped part of
// the way and can put the old bytes back. This module only makes and reads its bytes;
// the frame writes, finds and removes the file.
//
// Layout, all numbers little-endian 64-bit:
//   magic (8 bytes), the range's offset, the range's length, the XY file's length,
//   the checksum of the XY file's bytes before the range, the old bytes of the range,
//   the checksum of everything before it.
#pragma once

#include "byte_view.h"

#include <cstdint>

// Appended to the XY file's name to name its journal, in the same directory.
constexpr const char* JOURNAL_SUFFIX = ".skyload-journal";

constexpr uint32_t JOURNAL_HEAD_SIZE = 8 + 4 * 8;
constexpr uint32_t JOURNAL_TAIL_SIZE = 8;

// A 64-bit checksum (FNV-1a) of `size` bytes, continued from `sum`: a journal cut short
// or torn by a crash fails it, as does the wrong file under the XY file's name.
constexpr uint64_t CHECKSUM_START = 0xcbf29ce484222325u;
uint64_t checksumOf(const uint8_t* data, uint64_t size, uint64_t sum = CHECKSUM_START);

// What a journal says.
struct JournalRecord {
    uint64_t offset;       // where the range begins in the XY file
    uint64_t size;         // its length in bytes
    uint64_t fileLength;   // the XY file's length, which an import never changes
    uint64_t headChecksum; // checksum of the XY file's bytes before the range
    const uint8_t* old;    // the range's old bytes, `size` of them, inside the journal
};

// The bytes of a journal around the old bytes of the range, which the caller writes
// between them from where they already are.
struct JournalFrame {
    uint8_t head[JOURNAL_HEAD_SIZE];
    uint8_t tail[JOURNAL_TAIL_SIZE];
};

// The frame of the journal for the range [offset, offset + size) of a file of
// `fileLength` bytes whose first `offset + size` bytes are `bytes` as they are now.
JournalFrame frameJournal(const uint8_t* bytes, uint64_t offset, uint64_t size,
                          uint64_t fileLength);

enum class JournalCheck {
    Complete,   // the whole journal, as written
    Incomplete, // too short, not a journal, or its checksum fails: it was never finished
};

// Reads a journal's `size` bytes. On Complete, `record` says what it holds; its `old`
// points into `bytes`.
JournalCheck readJournal(const uint8_t* bytes, uint64_t size, JournalRecord& record);

// Whether a complete journal belongs to the XY file as it is now: the same length, and
// the same bytes before the range (which an import never changes), given in `head`
// (at least the range's offset of them).
bool journalFits(const JournalRecord& record, uint64_t fileLength, ByteView head);
