// The journal of a write-back into the XY file, and the undo record it becomes: the
// planet list's bytes before and after the write, with the identity of the file they
// belong to, kept beside the XY file. While the list is written, a run that finds the
// journal knows that an import stopped part of the way and can put the old bytes back;
// once the write is complete, the journal is renamed to the undo record, which only
// `skyload --undo` reads. This module makes and judges their bytes, in memory; the XY
// file's transaction (xy_transaction.h) finds, writes, renames and removes the files.
//
// Layout, all numbers little-endian 64-bit:
//   magic "SKYJRNL2" (8 bytes), the XY file's device and index (its identity), the XY
//   file's length, the range's offset and length, the range's old bytes, its new bytes,
//   the checksum of everything before it.
// The range is the whole planet list, its terminator included: it begins where the
// file's own header says the list begins, and both its old and its new bytes end with
// the terminator and hold no other.
//
// The earlier release wrote "SKYJRNL1": the range's offset, its length, the XY file's
// length, the checksum of the file's bytes before the range, the old bytes only, and
// the checksum. A journal of that kind is still put back when it fits (see judgeJournal).
#pragma once

#include "byte_view.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

// Appended to the XY file's real path to name its journal, its undo record, and where a
// journal that no longer fits is set aside, all in the XY file's directory.
constexpr const char* JOURNAL_SUFFIX = ".skyload-journal";
constexpr const char* UNDO_SUFFIX = ".skyload-undo";
constexpr const char* STALE_SUFFIX = ".skyload-stale";

constexpr uint32_t JOURNAL_HEAD_SIZE = 8 + 5 * 8;
constexpr uint32_t JOURNAL_TAIL_SIZE = 8;
// The earlier release's head: magic and four numbers.
constexpr uint32_t EARLIER_HEAD_SIZE = 8 + 4 * 8;

// A 64-bit checksum (FNV-1a) of `size` bytes, continued from `sum`: a journal cut short
// or torn by a failing disk fails it.
constexpr uint64_t CHECKSUM_START = 0xcbf29ce484222325u;
uint64_t checksumOf(const uint8_t* data, uint64_t size, uint64_t sum = CHECKSUM_START);

// The bytes of a journal around the range's old and new bytes, which the caller writes
// between them from where they already are.
struct JournalFrame {
    uint8_t head[JOURNAL_HEAD_SIZE];
    uint8_t tail[JOURNAL_TAIL_SIZE];
};

// The frame of the journal of the file `identity`, `fileLength` bytes long, whose range
// [offset, offset + size) holds `before` and is about to hold `after`.
JournalFrame frameJournal(FileIdentity identity, uint64_t fileLength, uint64_t offset,
                          uint64_t size, const uint8_t* before, const uint8_t* after);

// The whole journal that frameJournal frames, its bytes in one piece: for the tests and
// the fuzz seeds; the write-back writes the pieces where they are.
std::vector<uint8_t> journalBytes(FileIdentity identity, uint64_t fileLength, uint64_t offset,
                                  uint64_t size, const uint8_t* before, const uint8_t* after);

// Why a file at a journal's path is not a journal of this XY file that may be applied.
enum class Distrust {
    None,
    SymbolicLink,
    Directory,
    NotRegular,
    OtherNames,
    Owner,
    OthersMayWrite,
    Size,        // longer than any journal of this XY file, or not the length its head says
    NotAJournal, // no journal's magic
    Damaged,     // its checksum fails
    OtherFile,   // it records another file's identity
    Unreadable,  // it cannot be read
};

// The reason, as the messages give it ("it is a symbolic link").
const char* distrustText(Distrust reason);

// The checks made before a byte of the side file is read: its kind, names, owner, mode,
// and a length no journal of an XY file of `xyLength` bytes can exceed (nor 4 GiB).
Distrust distrustOf(const SideFacts& facts, uint64_t xyLength);

// What is to be done with the journal of an XY file.
enum class JournalVerdict {
    Absent,    // nothing at the journal's path
    NotOurs,   // not a journal of this file that may be trusted: never applied, read
               // further or removed
    Emptied,   // the emptied journal of a committed write-back: removed
    Unwritten, // the range holds its old bytes still: nothing to put back; removed
    PutBack,   // the range holds the new bytes, or a mix of old and new as a torn write
               // leaves it: the old bytes are put back, then the journal is removed
    Stale,     // this file's journal, but the file was changed since (a restored copy,
               // another writer): never applied; set aside
};

struct JournalJudgement {
    JournalVerdict verdict;
    Distrust reason;     // on NotOurs
    bool earlierRelease; // a journal of the earlier release's layout
    uint64_t offset;     // the range, on every verdict but NotOurs and Emptied
    uint64_t size;
    const uint8_t* old;   // its old bytes, inside the journal's bytes
    const uint8_t* fresh; // its new bytes (null for the earlier release's layout)
};

// The range a journal's head declares, read before the XY file's bytes up to its end are
// at hand: false when `journal` is too short to say, or its length is not the one its
// head gives. Bounds the range by nothing else.
bool journalRange(ByteView journal, uint64_t& offset, uint64_t& size);

// Judges the whole journal `journal`, found (and trusted by distrustOf) beside the XY
// file `identity` of `fileLength` bytes, whose first bytes `xy` holds: at least up to
// the declared range's end where the file is that long. The checks, in order: the
// journal's magic, its length against the one its head declares, its checksum, the
// identity it records (NotOurs on any); the XY file's length, the range being exactly
// the planet list where the file's header says it begins, old and new ending with the
// same terminator, neither making the filetype byte (where the list holds it) other than
// 0 (Stale on any); and then each byte of the range: all old (Unwritten),
// each old or new (PutBack), any other (Stale). An empty journal is Emptied. The
// earlier release's journal has no identity and no new bytes: it is put back when the
// file's length and the checksum of the bytes before the range are those it recorded,
// and its range lies inside the planet list that its old bytes make, else Stale.
JournalJudgement judgeJournal(ByteView journal, FileIdentity identity, uint64_t fileLength,
                              ByteView xy);

// The whole judgement of what was found at the journal's path of the XY file
// `identity`: distrustOf on `facts`, and, when that passes, judgeJournal on the bytes
// read (`journal`, `facts.size` of them).
JournalJudgement judgeFoundJournal(const SideFacts& facts, ByteView journal, FileIdentity identity,
                                   uint64_t fileLength, ByteView xy);

// Puts the old bytes of a PutBack judgement back into `xy`, the file's bytes in memory,
// which reach at least to the range's end.
void applyJournal(const JournalJudgement& judged, uint8_t* xy, uint64_t size);

// The names a journal's messages give.
struct JournalNames {
    std::string xy;      // the XY file, as given
    std::string journal; // the journal's path
    std::string stale;   // where a stale journal is set aside
    std::string owner;   // the journal's owner
};

// What a run says of the journal it judged, once it has acted on the judgement: the
// "Warning: " line of a journal put back or set aside, or of one left alone by skydump
// (`writer` false), or skyload's "Error: " line for one it may not trust; nothing for a
// journal removed because nothing of it had been written.
std::string journalNotice(const JournalJudgement& judged, bool writer, const JournalNames& names);

// Whether the bytes of an undo record fit the XY file as `skyload --undo` needs it: a
// journal of this file (judged as above) whose range holds exactly its new bytes.
enum class UndoFit {
    Fits,
    NotOurs, // see the judgement's reason; also a journal of the earlier layout, which
             // holds no new bytes and is never an undo record
    Changed, // the list is no longer what that import wrote
};
UndoFit judgeUndoRecord(ByteView record, FileIdentity identity, uint64_t fileLength, ByteView xy,
                        JournalJudgement& judgement);
