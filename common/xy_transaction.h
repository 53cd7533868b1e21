// The XY file as both tools hold it, and the one way its planet list is ever changed:
// opened, locked and read; an interrupted import's journal judged and, only when it is
// certainly this file's and the file holds what that import left, put back; the new
// list written as a transaction (journal, write, flush, then the rename of the journal
// to the undo record that commits it); and `skyload --undo`, the same transaction with
// the undo record's bytes the other way round. The decisions over bytes are journal.h's;
// this unit finds the files and acts on them.
#pragma once

#include "byte_view.h"
#include "journal.h"
#include "map_geometry.h"
#include "platform/platform.h"
#include "tool_status.h"

#include <cstdint>
#include <string>

// The opened XY file. It lives from the opening to the end of the run, locked against
// the other runs of the tools: shared by skydump, exclusively by skyload.
struct OpenedXyFile {
    ToolMode mode;
    const char* path;       // as given on the command line
    OpenedFile file;        // the file, and as much of its content as the run reads
    uint32_t validatedEnd;  // the validation and the scan read bytes [0, validatedEnd)
    std::string journal;    // where a write-back keeps the list's old and new bytes
    std::string undoRecord; // what the journal becomes once the write is complete
};

// The bounded view of the XY file's content read so far. A file too large for 32-bit
// offsets is seen as its first 4 GiB less one byte at most: no planet list can reach
// that far.
ByteView viewOf(const OpenedXyFile& xy);

// The first piece of the XY file read: the header blocks and a list of 16,000 planets.
constexpr uint64_t FIRST_PIECE = uint64_t(64) << 10;

// Opens `path` in `mode`, locks it (shared for ReadOnly, exclusively for ReadWrite,
// waiting LOCK_WAIT_MS for another program's lock), deals with a journal found beside
// it, and reads the first piece of the file: Ok; CantOpen (after "Can't open file:
// ..."); CantRead (no message); or, with an "Error: " line, Failure when the file stays
// locked, when skyload finds something at the journal's path that it may not trust, or
// when a journal cannot be put back; CantOpen when skydump cannot open the file for
// writing to put one back. A journal is put back only when judgeJournal says so; one
// that no longer fits is set aside with a "Warning: " line; anything else at its path
// is left alone, with a "Warning: " line from skydump, which then reads the file as it
// stands.
ToolStatus openXyFile(const char* path, ToolMode mode, OpenedXyFile& xy);

// Reads on until the XY file's content holds what the validation and the scan read, or
// all of it; silent. False when the memory or the read fails.
bool readXyFile(OpenedXyFile& xy);

// Whether skyload may change the file: one that has other names (hard links), or that
// is mounted over a name of its own, could be reached by a name whose journal this run
// cannot see, so it is refused with an "Error: " line that says how to give it one name.
bool mayChangeXyFile(const OpenedXyFile& xy);

// How the next run of either tool would read the bytes of a placement, against the
// list they were placed in.
enum class NextRead {
    Same,            // the same XY file, the list at the same place with as many planets
    FiletypeChanged, // a record covers the filetype byte and makes it non-zero
    ListChanged,     // the list would start elsewhere or hold another count
};

// `placed`: the XY file's first bytes up to its terminator's end, with new records in
// the planet list. Checked silently as the frame checks a file it opens; the filetype
// byte or the count the next run would find go into `filetype` and `count`.
NextRead checkNextRead(ByteView placed, const PlanetList& planets, uint8_t& filetype,
                       uint32_t& count);

enum class WriteBack {
    Committed,       // the new list is the file's, and the undo record holds the old one
    CommittedNoUndo, // the new list is the file's, but no undo record could be kept (a
                     // "Warning: " line said so)
    Refused,         // nothing was written (an "Error: " line said why)
    PutBack,         // the write or its commit failed and the old list was put back
                     // (an "Error: " line said so)
    Unsealed,        // the write failed and the old list could not be put back: the
                     // journal stays, and the next run puts it back ("Error: " line)
};

// Writes the planet list of `placed` (the file's bytes [0, validatedEnd) with the new
// records) over the list of an XY file opened ReadWrite, as a transaction. In order:
// - `placed` must read as the same list in the next run (checkNextRead);
// - from here on the stop signals are held off until the process ends, so that its
//   status says what reached the disk;
// - the file must still be the one validated: `path` names it, it has its length, and
//   its validated bytes are as they were read;
// - the journal (identity, old list, new list) is created whole and flushed;
// - the new list is written and flushed;
// - the commit: the journal is renamed to the undo record. Where that fails, the
//   journal is removed, or else emptied, so that no later run applies it
//   (CommittedNoUndo); where even that fails, the old list is put back (PutBack).
WriteBack writeBackXyFile(const OpenedXyFile& xy, const PlanetList& planets, const uint8_t* placed);

// Puts back the planet list that the last import (or undo) of the file replaced, from
// its undo record, by the same transaction, which turns the record around: a second
// undo redoes it. Refused, with an "Error: " line and nothing written, when there is no
// record, when what is at its path is not a record of this file that may be trusted, or
// when the list is no longer what that import wrote.
WriteBack undoLastChange(OpenedXyFile& xy);

// Releases the content, the lock and the file, in that order.
void closeXyFile(OpenedXyFile& xy);
