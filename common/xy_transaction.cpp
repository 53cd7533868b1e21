#include "xy_transaction.h"

#include "xy_file.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <memory>

ByteView viewOf(const OpenedXyFile& xy)
{
    uint64_t size = xy.file.held < UINT32_MAX ? xy.file.held : UINT32_MAX;
    return ByteView{xy.file.bytes, uint32_t(size)};
}

namespace
{

// Locks the opened XY file with `kind`; when another program keeps it locked, says so
// and closes it.
ToolStatus lockXyFile(const char* path, LockKind kind, OpenedFile& file)
{
    if (platformLockFile(file, kind, LOCK_WAIT_MS) == LockResult::Locked)
        return ToolStatus::Ok;
    std::printf("Error: %s is in use by another program (it stayed locked for %u seconds); "
                "nothing was written\n",
                path, LOCK_WAIT_MS / 1000);
    platformCloseFile(file);
    return ToolStatus::Failure;
}

// Opens the XY file with `access` and locks it with `kind`, saying why not.
ToolStatus openLocked(const char* path, FileAccess access, LockKind kind, OpenedFile& file)
{
    switch (platformOpenFile(path, access, file)) {
    case OpenResult::Ok:
        break;
    case OpenResult::CantOpen:
        std::printf("Can't open file: %s\n", path);
        return ToolStatus::CantOpen;
    case OpenResult::CantRead:
        return ToolStatus::CantRead;
    }
    return lockXyFile(path, kind, file);
}

// A side file's bytes, freed with the holder.
struct SideBytes {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ~SideBytes() { std::free(data); }
};

// Reads the side file `path`, found as `facts` says and trusted by distrustOf, and the XY
// file on to the end of the range its head declares (where the file is that long), so
// that it can be judged. Distrust::None, or Unreadable.
Distrust readSideFile(const char* path, const SideFacts& facts, OpenedFile& file, SideBytes& bytes)
{
    if (platformReadSideFile(path, facts, bytes.data) != ReadResult::Ok)
        return Distrust::Unreadable;
    bytes.size = facts.size;
    uint64_t offset = 0;
    uint64_t size = 0;
    ByteView head{bytes.data, uint32_t(bytes.size)};
    if (journalRange(head, offset, size) && offset <= file.length && size <= file.length - offset &&
        !platformReadPrefix(file, offset + size))
        return Distrust::Unreadable;
    return Distrust::None;
}

ByteView heldView(const OpenedFile& file)
{
    return ByteView{file.bytes, uint32_t(file.held < UINT32_MAX ? file.held : UINT32_MAX)};
}

// What became of a journal found beside the XY file.
enum class Recovery {
    Again,     // the file may have changed (the journal was put back, removed or set aside):
               // open it afresh
    LeftAlone, // the journal stays, unapplied, and skydump reads the file as it stands
    Failed,    // the run ends; the message is printed
};

// The judgement of something at the journal's path that may not be trusted.
JournalJudgement distrusted(Distrust reason)
{
    return JournalJudgement{JournalVerdict::NotOurs, reason, false, 0, 0, nullptr, nullptr};
}

JournalNames namesOf(const OpenedXyFile& xy, const SideFacts& facts)
{
    return JournalNames{xy.path, xy.journal, platformSidePath(xy.file, xy.path, STALE_SUFFIX),
                        facts.ownerName};
}

// Says what the judgement was; a journal that may not be trusted is left alone by
// skydump, which reads the file as it stands, and refused by skyload.
Recovery report(const OpenedXyFile& xy, const SideFacts& facts, const JournalJudgement& judged,
                Recovery recovery)
{
    bool writer = xy.mode == ToolMode::ReadWrite;
    std::printf("%s", journalNotice(judged, writer, namesOf(xy, facts)).c_str());
    if (judged.verdict == JournalVerdict::NotOurs)
        return writer ? Recovery::Failed : Recovery::LeftAlone;
    return recovery;
}

Recovery reportNotRemoved(const std::string& journal)
{
    std::printf("Error: the journal %s could not be removed; delete it, then run again\n",
                journal.c_str());
    return Recovery::Failed;
}

// A journal of this file that no longer fits it: set aside, never applied.
Recovery setAside(const OpenedXyFile& xy, const SideFacts& facts, const JournalJudgement& judged)
{
    std::string stale = namesOf(xy, facts).stale;
    if (platformRenameDurably(xy.journal.c_str(), stale.c_str()))
        return report(xy, facts, judged, Recovery::Again);
    if (xy.mode == ToolMode::ReadOnly) {
        std::printf("Warning: the journal %s of an interrupted import no longer fits %s, which "
                    "was changed since; it was not applied, and could not be set aside: move "
                    "it away\n",
                    xy.journal.c_str(), xy.path);
        return Recovery::LeftAlone;
    }
    std::printf("Error: the journal %s of an interrupted import no longer fits %s, which was "
                "changed since, and could not be set aside; nothing was written. Move it away "
                "and run again\n",
                xy.journal.c_str(), xy.path);
    return Recovery::Failed;
}

// Puts the old bytes of the range back and removes the journal, with the stop signals
// held off meanwhile.
Recovery putBack(const OpenedXyFile& xy, const SideFacts& facts, const JournalJudgement& judged)
{
    platformHoldStopSignals();
    WriteResult restored = platformWriteInPlace(xy.file, judged.offset, judged.old, judged.size);
    bool removed = restored == WriteResult::Ok && platformRemoveDurably(xy.journal.c_str());
    platformReleaseStopSignals();
    if (restored != WriteResult::Ok) {
        std::printf("Error: the planet records of %s could not be put back as they were before "
                    "an interrupted import; the journal %s keeps them. Free disk space or fix "
                    "the disk, and run again\n",
                    xy.path, xy.journal.c_str());
        return Recovery::Failed;
    }
    if (!removed)
        return reportNotRemoved(xy.journal);
    return report(xy, facts, judged, Recovery::Again);
}

// With the file open for writing and locked exclusively: judges what was found at the
// journal's path and acts on the judgement.
Recovery judgeAndAct(const OpenedXyFile& xy, OpenedFile& file, const SideFacts& facts)
{
    if (facts.kind == SideKind::Missing)
        return Recovery::Again;
    SideBytes bytes;
    FileFacts fileFacts{};
    Distrust reason = distrustOf(facts, file.length);
    if (reason == Distrust::None)
        reason = readSideFile(xy.journal.c_str(), facts, file, bytes);
    if (reason == Distrust::None && !platformFileFacts(file, fileFacts))
        reason = Distrust::Unreadable;
    JournalJudgement judged =
        reason != Distrust::None
            ? distrusted(reason)
            : judgeFoundJournal(facts, ByteView{bytes.data, uint32_t(bytes.size)},
                                fileFacts.identity, file.length, heldView(file));
    switch (judged.verdict) {
    case JournalVerdict::Absent:
        return Recovery::Again;
    case JournalVerdict::NotOurs:
        return report(xy, facts, judged, Recovery::Failed);
    case JournalVerdict::Emptied:
    case JournalVerdict::Unwritten:
        // Nothing of the range was written: the journal has nothing to give back.
        return platformRemoveDurably(xy.journal.c_str()) ? Recovery::Again
                                                         : reportNotRemoved(xy.journal);
    case JournalVerdict::PutBack:
        return putBack(xy, facts, judged);
    case JournalVerdict::Stale:
        break;
    }
    return setAside(xy, facts, judged);
}

// A journal beside the XY file, found while the file is locked: no import is running,
// or it would hold the lock, so the journal is that of one that stopped part of the way,
// or something else under its name. Reopens the file for writing, alone, where the mode
// did not; judges the journal and acts; and closes the file, whose content read so far
// may no longer be what it holds.
Recovery recover(OpenedXyFile& xy, ToolStatus& status)
{
    status = ToolStatus::Failure;
    if (xy.mode == ToolMode::ReadOnly) {
        platformCloseFile(xy.file);
        switch (platformOpenFile(xy.path, FileAccess::ReadWrite, xy.file)) {
        case OpenResult::Ok:
            break;
        case OpenResult::CantOpen:
            std::printf("Error: %s must be put back as it was before an interrupted import "
                        "(its journal is %s), but it cannot be opened for writing; make it "
                        "writable and run again\n",
                        xy.path, xy.journal.c_str());
            status = ToolStatus::CantOpen;
            return Recovery::Failed;
        case OpenResult::CantRead:
            status = ToolStatus::CantRead;
            return Recovery::Failed;
        }
        status = lockXyFile(xy.path, LockKind::Exclusive, xy.file);
        if (status != ToolStatus::Ok)
            return Recovery::Failed;
    }
    // Looked at again under the exclusive lock: another run may have dealt with it.
    SideFacts facts = platformProbeSideFile(xy.journal.c_str(), xy.file);
    Recovery recovery = judgeAndAct(xy, xy.file, facts);
    platformCloseFile(xy.file);
    status = recovery == Recovery::Failed ? ToolStatus::Failure : ToolStatus::Ok;
    return recovery;
}

} // namespace

ToolStatus openXyFile(const char* path, ToolMode mode, OpenedXyFile& xy)
{
    bool writable = mode == ToolMode::ReadWrite;
    FileAccess access = writable ? FileAccess::ReadWrite : FileAccess::Read;
    LockKind kind = writable ? LockKind::Exclusive : LockKind::Shared;
    xy = OpenedXyFile{mode, path, OpenedFile{}, 0, {}, {}};
    bool leftAlone = false;
    for (;;) {
        ToolStatus status = openLocked(path, access, kind, xy.file);
        if (status != ToolStatus::Ok)
            return status;
        xy.journal = platformSidePath(xy.file, path, JOURNAL_SUFFIX);
        xy.undoRecord = platformSidePath(xy.file, path, UNDO_SUFFIX);
        if (leftAlone)
            break;
        SideFacts facts = platformProbeSideFile(xy.journal.c_str(), xy.file);
        if (facts.kind == SideKind::Missing)
            break;
        // What is plainly no journal of this file is judged here, and never makes
        // skydump ask for the file's write access.
        Distrust reason = distrustOf(facts, xy.file.length);
        if (reason != Distrust::None) {
            if (report(xy, facts, distrusted(reason), Recovery::Failed) == Recovery::LeftAlone)
                break;
            platformCloseFile(xy.file);
            return ToolStatus::Failure;
        }
        switch (recover(xy, status)) {
        case Recovery::Again:
            // Opened afresh, and checked for a journal again: between the close and the
            // next lock, another import may have begun and stopped too.
            break;
        case Recovery::LeftAlone:
            leftAlone = true;
            break;
        case Recovery::Failed:
            return status;
        }
    }
    if (writable && !mayChangeXyFile(xy)) {
        platformCloseFile(xy.file);
        return ToolStatus::Failure;
    }
    if (!platformReadPrefix(xy.file, FIRST_PIECE)) {
        platformCloseFile(xy.file);
        return ToolStatus::CantRead;
    }
    return ToolStatus::Ok;
}

bool mayChangeXyFile(const OpenedXyFile& xy)
{
    FileFacts facts{};
    if (!platformFileFacts(xy.file, facts))
        facts = FileFacts{{0, 0}, 1, false};
    if (facts.links > 1) {
        std::printf("Error: %s has %llu names (hard links), and the journal that keeps an "
                    "import safe could not be found through the other names; nothing was "
                    "written. Give it one name: copy it, and move the copy over it\n",
                    xy.path, static_cast<unsigned long long>(facts.links));
        return false;
    }
    if (facts.mountRoot) {
        std::printf("Error: %s is mounted over a name of its own, and the journal that keeps an "
                    "import safe could not be found through its other name; nothing was "
                    "written. Import it through the name it has where it is stored\n",
                    xy.path);
        return false;
    }
    return true;
}

namespace
{

// Whether `view` holds all that the validation and the scan read: the header blocks
// and the planet list up to its terminator, or as far as tells that the file is not one
// the tools can use.
bool holdsEnough(ByteView view)
{
    XyFindings found{};
    XyCheck check = checkXyFile(view, found);
    if (check != XyCheck::Valid)
        return check != XyCheck::Truncated;
    PlanetList list{};
    LowPlanets low{};
    return countPlanets(view, found.listStart, list, low) == ScanStatus::Ok;
}

} // namespace

bool readXyFile(OpenedXyFile& xy)
{
    // Twice as much each time: the bytes are scanned again from the start after each
    // read, in all about twice the list, and a list of any length needs few reads.
    for (;;) {
        uint64_t limit = xy.file.length < UINT32_MAX ? xy.file.length : UINT32_MAX;
        if (xy.file.held >= limit || holdsEnough(viewOf(xy)))
            return true;
        uint64_t next = xy.file.held * 2 > FIRST_PIECE ? xy.file.held * 2 : FIRST_PIECE;
        if (!platformReadPrefix(xy.file, next < limit ? next : limit))
            return false;
    }
}

NextRead checkNextRead(ByteView placed, const PlanetList& planets, uint8_t& filetype,
                       uint32_t& count)
{
    XyFindings found{};
    XyCheck check = checkXyFile(placed, found);
    filetype = found.filetype;
    count = 0;
    // The records lie after both block headers and past the magic (the walk moves at
    // least 4 bytes from offset 2, and "J3" read as a header moves 844), and the length
    // is the same: of the checks, only the filetype's can come out otherwise.
    assert(check == XyCheck::Valid || check == XyCheck::NotXyFile);
    if (check != XyCheck::Valid)
        return NextRead::FiletypeChanged;
    PlanetList again{};
    LowPlanets low{};
    bool ended = countPlanets(placed, found.listStart, again, low) == ScanStatus::Ok;
    count = again.count;
    bool same = ended && found.listStart == planets.first && again.count == planets.count;
    return same ? NextRead::Same : NextRead::ListChanged;
}

namespace
{

void reportNoRoom(const char* path)
{
    std::printf("Error: no room on the disk for the new planet records of %s; nothing was "
                "written to it\n",
                path);
}

// Whether the placement reads as the same list in the next run; says why not.
bool readsTheSame(const OpenedXyFile& xy, const PlanetList& planets, const uint8_t* placed)
{
    uint8_t filetype = 0;
    uint32_t count = 0;
    switch (checkNextRead(ByteView{placed, xy.validatedEnd}, planets, filetype, count)) {
    case NextRead::Same:
        return true;
    case NextRead::FiletypeChanged:
        std::printf("Error: the planet list overlaps the file header, so the new planet "
                    "records would change its filetype byte to %u and the next run would "
                    "refuse the file; nothing was written\n",
                    unsigned(filetype));
        return false;
    case NextRead::ListChanged:
        break;
    }
    std::printf("Error: the new planet records would make the next run read %u planets where "
                "there are %u; nothing was written\n",
                count, planets.count);
    return false;
}

// Whether the file is still the one that was read: `path` names it, it has its length,
// and its validated bytes are as they were read. Called with the stop signals held.
bool stillAsRead(const OpenedXyFile& xy)
{
    if (platformIdentify(xy.file, xy.path) == Identity::Same &&
        platformFileUnchanged(xy.file, xy.validatedEnd))
        return true;
    std::printf("Error: %s was changed by another program since it was read; nothing was "
                "written to it\n",
                xy.path);
    return false;
}

// The commit failed and the journal could be neither renamed, removed nor emptied: a
// later run would put its old bytes back, so they go back now, and the run fails.
WriteBack takeBack(const OpenedXyFile& xy, uint64_t offset, const uint8_t* before, uint64_t size)
{
    if (platformWriteInPlace(xy.file, offset, before, size) != WriteResult::Ok) {
        std::printf("Error: the import into %s could not be completed, nor the old planet "
                    "records put back; the journal %s keeps them, and the next run of skydump "
                    "or skyload puts them back\n",
                    xy.path, xy.journal.c_str());
        return WriteBack::Unsealed;
    }
    // Its range holds its old bytes now: a later run that finds it only removes it.
    platformRemoveDurably(xy.journal.c_str());
    std::printf("Error: the import into %s could not be completed: its journal %s could be "
                "neither renamed, removed nor emptied. The old planet records were put back; "
                "nothing was changed\n",
                xy.path, xy.journal.c_str());
    return WriteBack::PutBack;
}

// The transaction itself, on a file checked to be as it was read, the stop signals held:
// the range [offset, offset + size), the whole planet list, goes from `before` (what the
// file holds) to `after`.
WriteBack replaceList(const OpenedXyFile& xy, uint64_t offset, const uint8_t* before,
                      const uint8_t* after, uint64_t size)
{
    FileFacts facts{};
    DurableResult kept = DurableResult::Failed;
    if (platformFileFacts(xy.file, facts)) {
        JournalFrame frame =
            frameJournal(facts.identity, xy.file.length, offset, size, before, after);
        const Piece journal[] = {{frame.head, JOURNAL_HEAD_SIZE},
                                 {before, size},
                                 {after, size},
                                 {frame.tail, JOURNAL_TAIL_SIZE}};
        kept = platformCreateDurably(xy.journal.c_str(), journal, 4, xy.file);
    }
    if (kept == DurableResult::NoRoom) {
        reportNoRoom(xy.path);
        return WriteBack::Refused;
    }
    if (kept != DurableResult::Ok) {
        std::printf("Error: the journal %s, which keeps the old planet records while they are "
                    "rewritten, could not be written; nothing was written to %s\n",
                    xy.journal.c_str(), xy.path);
        return WriteBack::Refused;
    }
    switch (platformWriteInPlace(xy.file, offset, after, size)) {
    case WriteResult::Ok:
        break;
    case WriteResult::Unsealed:
        std::printf("Error: the changed planet records could not be written back to %s, nor the "
                    "old ones put back; the journal %s keeps them, and the next run of skydump "
                    "or skyload puts them back\n",
                    xy.path, xy.journal.c_str());
        return WriteBack::Unsealed;
    case WriteResult::NoRoom:
        platformRemoveDurably(xy.journal.c_str());
        reportNoRoom(xy.path);
        return WriteBack::Refused;
    case WriteResult::Failed:
        // The old bytes are back; a journal that could not be removed holds them too,
        // and a later run only removes it.
        platformRemoveDurably(xy.journal.c_str());
        std::printf("Error: the new planet records could not be written to %s; nothing was "
                    "changed\n",
                    xy.path);
        return WriteBack::Refused;
    }
    // The commit: once the journal is no longer at its name, the new list is the file's.
    if (platformRenameDurably(xy.journal.c_str(), xy.undoRecord.c_str()))
        return WriteBack::Committed;
    if (platformRemoveDurably(xy.journal.c_str()) || platformEmptyDurably(xy.journal.c_str()))
        return WriteBack::CommittedNoUndo;
    return takeBack(xy, offset, before, size);
}

void reportUntrustedRecord(const OpenedXyFile& xy, const SideFacts& facts, Distrust reason)
{
    std::printf("Error: %s, owned by %s, is not an undo record of %s that can be trusted (%s); "
                "nothing was written\n",
                xy.undoRecord.c_str(), facts.ownerName.c_str(), xy.path, distrustText(reason));
}

} // namespace

WriteBack writeBackXyFile(const OpenedXyFile& xy, const PlanetList& planets, const uint8_t* placed)
{
    assert(xy.mode == ToolMode::ReadWrite);
    assert(planets.first < xy.validatedEnd);
    if (!readsTheSame(xy, planets, placed))
        return WriteBack::Refused;
    // Held off to the end of the process: a run whose records reach the disk ends with
    // status 0, one stopped before the first write with the signal's.
    platformHoldStopSignals();
    if (!stillAsRead(xy))
        return WriteBack::Refused;
    uint32_t first = planets.first;
    return replaceList(xy, first, xy.file.bytes + first, placed + first, xy.validatedEnd - first);
}

WriteBack undoLastChange(OpenedXyFile& xy)
{
    assert(xy.mode == ToolMode::ReadWrite);
    SideFacts facts = platformProbeSideFile(xy.undoRecord.c_str(), xy.file);
    if (facts.kind == SideKind::Missing) {
        std::printf("Error: there is no import of %s to undo (no undo record %s); nothing was "
                    "written\n",
                    xy.path, xy.undoRecord.c_str());
        return WriteBack::Refused;
    }
    Distrust reason = distrustOf(facts, xy.file.length);
    if (reason != Distrust::None) {
        reportUntrustedRecord(xy, facts, reason);
        return WriteBack::Refused;
    }
    SideBytes bytes;
    FileFacts identity{};
    reason = readSideFile(xy.undoRecord.c_str(), facts, xy.file, bytes);
    if (reason == Distrust::None && !platformFileFacts(xy.file, identity))
        reason = Distrust::Unreadable;
    if (reason != Distrust::None) {
        reportUntrustedRecord(xy, facts, reason);
        return WriteBack::Refused;
    }
    JournalJudgement judged{};
    ByteView record{bytes.data, uint32_t(bytes.size)};
    switch (judgeUndoRecord(record, identity.identity, xy.file.length, heldView(xy.file), judged)) {
    case UndoFit::Fits:
        break;
    case UndoFit::NotOurs:
        reportUntrustedRecord(xy, facts, judged.reason);
        return WriteBack::Refused;
    case UndoFit::Changed:
        std::printf("Error: the planet list of %s is no longer what the last import wrote (it "
                    "was changed since: another program, a copy put back, or an edit); nothing "
                    "was written\n",
                    xy.path);
        return WriteBack::Refused;
    }
    platformHoldStopSignals();
    if (!stillAsRead(xy))
        return WriteBack::Refused;
    // The record's new bytes are what the file holds; its old ones go back, and the new
    // record keeps them the other way round.
    return replaceList(xy, judged.offset, judged.fresh, judged.old, judged.size);
}

void closeXyFile(OpenedXyFile& xy)
{
    platformCloseFile(xy.file);
}
