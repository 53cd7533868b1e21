// Hostile conditions from the outside, as one table: an XY file or a bitmap that cannot
// be used (a directory, no permission, cut short at every byte), a full device or a full
// disk, a file-size limit, a console that is closed, cannot be written, or is the XY file
// or the bitmap, a bitmap replaced through links or interrupted while it is written, the
// XY file seen through another mount, another program changing or locking the XY file
// while skyload waits for its bitmap, a stop signal or a kill as skyload writes, and the
// journal an interrupted import left. Each case checks the exit status and the exact
// output on both standard streams, and that the XY file is byte-identical afterwards:
// skydump never writes it, and skyload must not when its run fails; only a journal's
// roll-back changes it, back to what it was.
#include "bitmap.h"
#include "bmp_fixtures.h"
#include "journal.h"
#include "png_fixtures.h"
#include "scratch_fs.h"
#include "xy_fixtures.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// What is done to the files or the process of a case before the run.
enum class Fault {
    None,
    XyMissing,                 // the XY path names no file
    XyNamedNul,                // the XY path is "NUL": Windows' null device, a missing file here
    XyIsDirectory,             // the XY path names a directory
    XyReadOnly,                // the XY file has mode 0444; the run is as an ordinary user
    XyReadOnlyAsRoot,          // the XY file has mode 0444; the run is as root
    XyUnreadable,              // the XY file has mode 0000; the run is as an ordinary user
    XyOnFullDisk,              // the XY file, its zero pages left as holes, on a full ext4 disk
    BitmapOnFullDisk,          // the bitmap and its names on a full tmpfs
    XyEmptiedMeanwhile,        // while skyload waits for its bitmap (a FIFO), the XY file is
    XyShortenedMeanwhile,      // emptied; shortened to 60 bytes;
    XyCopiedOver,              // rewritten with OTHER (as cp does);
    XyRenamedOver,             // replaced by OTHER under its name (as a save or a download does)
    BitmapIsDirectory,         // the bitmap path names a directory
    BitmapDirMissing,          // the bitmap path is in a directory that does not exist
    BitmapUnreadable,          // the bitmap has mode 0000; the run is as an ordinary user
    BitmapOnDevFull,           // the bitmap path is /dev/full: every write fails with ENOSPC
    BitmapIsStdout,            // the bitmap path is /dev/stdout, a file: the console
    BitmapIsStdoutPipe,        // the bitmap path is /dev/stdout, a pipe read to its end
    BitmapIsConsoleFile,       // the bitmap path is the file standard output goes to
    BitmapAndConsoleNull,      // the bitmap path and standard output are /dev/null
    SizeLimit,                 // RLIMIT_FSIZE of `parameter` bytes: writes beyond it fail
    StdoutFull,                // standard output is /dev/full: nothing printed arrives
    StdoutClosed,              // standard output is a pipe whose reader has gone ("| head -c 0")
    StdoutOnFullDisk,          // standard output is a file on a full tmpfs
    StdoutShut,                // standard output is closed (">&-")
    StreamsShut,               // standard input, output and error are closed
    StdoutCreatesXy,           // standard output is the XY file: "> xy", which empties it;
    StdoutAppendsToXy,         // ">> xy";
    StdoutRewritesXy,          // "1<> xy"
    StderrAppendsToXy,         // standard error is the XY file: "2>> xy"
    SignalWhileWriting,        // signal `parameter` as skydump makes its second write (strace)
    BitmapModeKept,            // the old bitmap has mode 0604
    NewBitmapUnderUmask,       // no bitmap before the run; the umask is 027
    BitmapDirNotWritable,      // the bitmap's directory takes no new file; the bitmap is
                               // writable; the run is as an ordinary user
    BitmapReadOnly,            // the bitmap has mode 0444; the run is as an ordinary user
    XyThroughBindfs,           // the XY path leads through bindfs to the bitmap path
    XyThroughOverlay,          // the XY path is an overlay's merged one, the bitmap its lower
    XyUnderOverlay,            // the XY path is an overlay's lower one, the bitmap its merged
    XyLockedExclusive,         // another program holds an exclusive lock on the XY file,
    XyLockedShared,            // a shared one, for longer than the tools wait;
    XyLockedForAWhile,         // an exclusive one, let go after a second
    XyChangedInPlace,          // while skyload waits for its bitmap (a FIFO), 4 bytes of the XY
                               // file at offset 78 are rewritten in place
    StopSignalWhileWaiting,    // SIGTERM while skyload waits for its bitmap (a FIFO)
    SignalAtTheFlush,          // signal `parameter` as skyload flushes its new records (strace)
    KilledAtTheFlush,          // SIGKILL as skyload flushes its new records (strace)
    BitmapAclAndAttribute,     // the old bitmap has an ACL entry (user nobody may read it) and
                               // the extended attribute user.keep (setfacl, setfattr)
    BitmapOfAnotherUser,       // the old bitmap is the user daemon's, mode 0666, in a directory
                               // anyone may write; the run is as an ordinary user
    BitmapOfAnotherUserSticky, // the same in a sticky directory (mode 1777)
    BitmapOfAnotherUserAsRoot, // the old bitmap is daemon's, mode 0644; the run is as root
    BitmapMountedOver,         // another file is bind-mounted over the old bitmap, so that a
                               // rename over its name is refused (EBUSY)
};

// The name the bitmap is given by.
enum class BitmapName {
    Plain,         // map.pbm itself
    Symlink,       // link.pbm, a symbolic link to map.pbm
    SymlinkToLink, // link2.pbm, a symbolic link to link.pbm
    HardLink,      // map.pbm, which also has the name other-name.pbm
};

struct FaultCase {
    std::string name;
    Tool tool;
    Bytes xy;                 // the XY file's bytes
    std::optional<Bytes> pbm; // the bitmap's bytes, when one exists before the run
    Fault fault;
    int64_t parameter; // Fault::SizeLimit: bytes; Fault::SignalWhileWriting: the signal
    int status;
    std::string out; // after the banner; "{xy}" and "{pbm}" stand for the paths
    // The XY file after the run, where it is neither left alone (a failure, skydump) nor
    // UNIVERSE placed from UNIVERSE_PBM.
    std::optional<Bytes> xyAfter = {};
    BitmapName bitmapName = BitmapName::Plain;
    std::string err = {}; // standard error, where it is captured
    // The journal beside the XY file before the run, as an interrupted import left it;
    // "{journal}" stands for its path in `out`.
    std::optional<Bytes> journal = {};
    bool journalLeft = false;               // whether a journal is there after the run
    std::optional<Bytes> journalAfter = {}; // its bytes then, where not `journal`'s
    bool journalOfTheFile = true;           // the journal's identity is the XY file's, as the tools
                                            // see it, else the placeholder journalBetween leaves
};

// The universe of most cases: two planets, at columns 10 and 30 of a 400 x 400 bitmap.
XyLayout universeLayout()
{
    XyLayout layout;
    layout.records = {planetWord(10, 1000, 1), planetWord(20, 1100, 2)};
    return layout;
}

const Bytes UNIVERSE = buildXyFile(universeLayout());

// Another universe of the same length, which another program puts in UNIVERSE's place.
Bytes otherUniverse()
{
    XyLayout layout;
    layout.records = {planetWord(30, 1200, 7), planetWord(40, 1300, 8)};
    return buildXyFile(layout);
}

// A case where no bitmap exists before the run.
const std::optional<Bytes> NO_BITMAP;

// The bitmap skydump writes for UNIVERSE.
const Bytes UNIVERSE_PBM = p4File(bitmapWith(400, 400, {{10, 399}, {30, 299}}));

// UNIVERSE after skyload has read UNIVERSE_PBM: the same positions, idents from 49.
Bytes placedUniverse()
{
    XyLayout layout = universeLayout();
    layout.records = {planetWord(10, 1000, 49), planetWord(20, 1100, 50)};
    return buildXyFile(layout);
}

// Whether the XY path names a file with the case's bytes.
bool hasXyFile(Fault fault)
{
    return fault != Fault::XyMissing && fault != Fault::XyNamedNul && fault != Fault::XyIsDirectory;
}

bool runsAsOtherUser(Fault fault)
{
    return fault == Fault::XyReadOnly || fault == Fault::XyUnreadable ||
           fault == Fault::BitmapUnreadable || fault == Fault::BitmapDirNotWritable ||
           fault == Fault::BitmapReadOnly || fault == Fault::BitmapOfAnotherUser ||
           fault == Fault::BitmapOfAnotherUserSticky;
}

// The XY file seen through a mount at another path.
bool throughMirror(Fault fault)
{
    return fault == Fault::XyThroughBindfs || fault == Fault::XyThroughOverlay ||
           fault == Fault::XyUnderOverlay;
}

// Standard output or error is the XY file.
bool consoleIsXy(Fault fault)
{
    return fault == Fault::StdoutCreatesXy || fault == Fault::StdoutAppendsToXy ||
           fault == Fault::StdoutRewritesXy || fault == Fault::StderrAppendsToXy;
}

// Standard output is not captured: what is printed goes elsewhere, or nowhere.
bool stdoutUnread(Fault fault)
{
    return fault == Fault::StdoutFull || fault == Fault::StdoutClosed ||
           fault == Fault::StdoutOnFullDisk || fault == Fault::StdoutShut ||
           fault == Fault::StreamsShut || fault == Fault::BitmapAndConsoleNull ||
           // ended by a signal with the messages still in its buffer
           fault == Fault::SignalWhileWriting || fault == Fault::StopSignalWhileWaiting ||
           fault == Fault::KilledAtTheFlush ||
           (consoleIsXy(fault) && fault != Fault::StderrAppendsToXy);
}

bool changesWhileWaiting(Fault fault)
{
    return fault == Fault::XyEmptiedMeanwhile || fault == Fault::XyShortenedMeanwhile ||
           fault == Fault::XyCopiedOver || fault == Fault::XyRenamedOver ||
           fault == Fault::XyChangedInPlace || fault == Fault::StopSignalWhileWaiting;
}

bool locksTheXyFile(Fault fault)
{
    return fault == Fault::XyLockedExclusive || fault == Fault::XyLockedShared ||
           fault == Fault::XyLockedForAWhile;
}

// Cases that need Linux devices, limits, mounts and FIFOs, which the Windows builds
// under the emulator do not see as Windows would. The emulator's skydump writes to
// /dev/full and meets a file-size limit as a failed write, as on Linux; its skyload meets
// the limit too, in its write in place, where Windows has no such limit. A standard
// output that the emulator's program inherits from Linux has no file identity there
// (GetFileInformationByHandle fails on it), so the console's own file cannot be
// recognised under the emulator, though it can on Windows.
bool isLinuxOnly(const FaultCase& c)
{
    Fault fault = c.fault;
    return (fault == Fault::SizeLimit && c.tool == Tool::Skyload) || fault == Fault::StdoutFull ||
           fault == Fault::StdoutClosed || fault == Fault::StdoutOnFullDisk ||
           fault == Fault::StdoutShut || fault == Fault::StreamsShut || consoleIsXy(fault) ||
           fault == Fault::SignalWhileWriting || fault == Fault::NewBitmapUnderUmask ||
           fault == Fault::BitmapModeKept || fault == Fault::BitmapIsStdout ||
           fault == Fault::BitmapIsStdoutPipe || fault == Fault::BitmapIsConsoleFile ||
           fault == Fault::BitmapAndConsoleNull || fault == Fault::StopSignalWhileWaiting ||
           fault == Fault::SignalAtTheFlush || fault == Fault::KilledAtTheFlush ||
           fault == Fault::BitmapAclAndAttribute || fault == Fault::BitmapOfAnotherUserAsRoot ||
           fault == Fault::BitmapMountedOver || runsAsOtherUser(fault);
}

// `text` with every `key` replaced by `value`.
std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), value);
        at += value.size();
    }
    return text;
}

std::string journalOf(const std::string& xy)
{
    return xy + ".skyload-journal";
}

std::string withPaths(const std::string& text, const std::string& xy, const std::string& pbm)
{
    // The emulator's program names the journal by the Windows name of the XY file's.
    std::string journal = journalOf(windowsPath(xy));
    std::string said = replaced(text, "{undo}", screen(undoHint(xy)));
    said = replaced(said, "{stale}", windowsPath(xy) + ".skyload-stale");
    return replaced(replaced(replaced(said, "{journal}", journal), "{xy}", xy), "{pbm}", pbm);
}

// Where the files of a case live, and their names.
struct CaseFiles {
    std::string xy;
    std::string pbm;       // the path given to the tool
    std::string written;   // the file that path leads to, if one
    std::string bitmapDir; // where the bitmap and its other names are
    std::string at(const std::string& name) const { return bitmapDir + "/" + name; }
};

std::string bitmapPath(const FaultCase& c, const TempDir& dir, const CaseFiles& files)
{
    switch (c.fault) {
    case Fault::BitmapOnDevFull:
        return "/dev/full";
    case Fault::BitmapIsStdout:
    case Fault::BitmapIsStdoutPipe:
        return "/dev/stdout";
    case Fault::BitmapAndConsoleNull:
        return "/dev/null";
    case Fault::BitmapIsConsoleFile:
        return dir.path("console.out");
    case Fault::BitmapDirMissing:
        return dir.path("no-such-directory/map.pbm");
    default:
        break;
    }
    switch (c.bitmapName) {
    case BitmapName::Symlink:
        return files.at("link.pbm");
    case BitmapName::SymlinkToLink:
        return files.at("link2.pbm");
    default:
        return files.at("map.pbm");
    }
}

// The XY file of a case under the real directory of `mirror`, which is mounted then: the
// tool is given it by one path and, as the bitmap, by the other.
void makeMirroredFiles(const FaultCase& c, MirrorMount& mirror, CaseFiles& files)
{
    ASSERT_TRUE(writeFileBytes(mirror.real("universe.xy"), c.xy));
    ASSERT_TRUE(mirror.mount()) << mirror.unavailable();
    bool underView = c.fault == Fault::XyUnderOverlay;
    files.xy = underView ? mirror.real("universe.xy") : mirror.view("universe.xy");
    files.pbm = underView ? mirror.view("universe.xy") : mirror.real("universe.xy");
    files.written = files.pbm;
    files.bitmapDir = underView ? mirror.view(".") : mirror.real(".");
}

// Makes the files of a case: the XY file and the bitmap with its names, each on `disk`
// when it is mounted for it.
void makeFiles(const FaultCase& c, const TempDir& dir, const ScratchFs* disk, CaseFiles& files)
{
    bool xyOnDisk = c.fault == Fault::XyOnFullDisk;
    files.xy = xyOnDisk ? disk->path("universe.xy") : dir.path("universe.xy");
    if (c.fault == Fault::XyNamedNul)
        files.xy = "NUL";
    files.bitmapDir = c.fault == Fault::BitmapOnFullDisk ? disk->root() : dir.root();
    if (c.fault == Fault::BitmapDirNotWritable) {
        files.bitmapDir = dir.path("maps");
        ASSERT_EQ(mkdir(files.bitmapDir.c_str(), 0755), 0);
    }
    files.pbm = bitmapPath(c, dir, files);
    files.written = files.at("map.pbm");
    if (c.fault == Fault::XyIsDirectory) {
        ASSERT_EQ(mkdir(files.xy.c_str(), 0755), 0);
    } else if (!hasXyFile(c.fault)) {
        ASSERT_NE(access(files.xy.c_str(), F_OK), 0) << files.xy << " exists";
    } else if (xyOnDisk) {
        ASSERT_TRUE(writeHoleyFile(files.xy, c.xy));
    } else {
        ASSERT_TRUE(writeFileBytes(files.xy, c.xy));
    }
    if (c.fault == Fault::BitmapIsDirectory) {
        ASSERT_EQ(mkdir(files.pbm.c_str(), 0755), 0);
    } else if (changesWhileWaiting(c.fault)) {
        ASSERT_EQ(mkfifo(files.pbm.c_str(), 0600), 0);
    } else if (c.pbm) {
        ASSERT_TRUE(writeFileBytes(files.written, *c.pbm));
    }
    if (c.fault == Fault::BitmapModeKept || c.fault == Fault::BitmapReadOnly) {
        ASSERT_EQ(chmod(files.written.c_str(), c.fault == Fault::BitmapModeKept ? 0604 : 0444), 0);
    }
    if (c.fault == Fault::BitmapIsConsoleFile)
        writeBytes(dir, "console.out", {});
    if (c.fault == Fault::StdoutOnFullDisk) {
        ASSERT_TRUE(writeFileBytes(disk->path("console.out"), {}));
    }
    if (c.bitmapName == BitmapName::Symlink || c.bitmapName == BitmapName::SymlinkToLink) {
        ASSERT_EQ(symlink("map.pbm", files.at("link.pbm").c_str()), 0);
    }
    if (c.bitmapName == BitmapName::SymlinkToLink) {
        ASSERT_EQ(symlink("link.pbm", files.at("link2.pbm").c_str()), 0);
    }
    if (c.bitmapName == BitmapName::HardLink) {
        ASSERT_EQ(link(files.written.c_str(), files.at("other-name.pbm").c_str()), 0);
    }
    if (c.journal) {
        Bytes journal = c.journalOfTheFile ? withIdentityOf(files.xy, *c.journal) : *c.journal;
        ASSERT_TRUE(writeFileBytes(journalOf(files.xy), journal));
    }
}

// The value of the extended attribute `name` of the file `path` leads to, or "(none)".
std::string attributeOf(const std::string& path, const char* name)
{
    char value[4096];
    ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "(none)" : std::string(value, size_t(size));
}

// The user daemon, who owns the old bitmap in the cases of another user's bitmap.
const uid_t DAEMON = 1;

// What the old bitmap's owner set on it, and whose it is, for the cases about them.
void setUpOwnership(const FaultCase& c, const TempDir& dir, const CaseFiles& files)
{
    if (c.fault == Fault::BitmapAclAndAttribute) {
        ToolRun acl = runCommand({"setfacl", "-m", "u:nobody:r", files.written});
        ASSERT_EQ(acl.status, 0) << acl.err;
        ToolRun attribute =
            runCommand({"setfattr", "-n", "user.keep", "-v", "0x6b657074", files.written});
        ASSERT_EQ(attribute.status, 0) << attribute.err;
    }
    if (c.fault == Fault::BitmapOfAnotherUser || c.fault == Fault::BitmapOfAnotherUserSticky ||
        c.fault == Fault::BitmapOfAnotherUserAsRoot) {
        ASSERT_EQ(chown(files.written.c_str(), DAEMON, DAEMON), 0);
        bool asRoot = c.fault == Fault::BitmapOfAnotherUserAsRoot;
        ASSERT_EQ(chmod(files.written.c_str(), asRoot ? 0644 : 0666), 0);
    }
    if (c.fault == Fault::BitmapOfAnotherUser) {
        ASSERT_EQ(chmod(dir.root().c_str(), 0777), 0);
    }
}

// A file bind-mounted over another, unmounted again when the object goes away.
class BoundFile
{
  public:
    BoundFile(const std::string& source, const std::string& target) : target_(target)
    {
        ToolRun mount = runCommand({"mount", "--bind", source, target});
        mounted_ = mount.status == 0;
        if (!mounted_)
            reason_ = "cannot bind-mount a file (needs root and mount): " + mount.err;
    }
    ~BoundFile()
    {
        if (mounted_)
            runCommand({"umount", target_});
    }
    BoundFile(const BoundFile&) = delete;
    BoundFile& operator=(const BoundFile&) = delete;
    const std::string& unavailable() const { return reason_; }

  private:
    std::string target_;
    std::string reason_;
    bool mounted_ = false;
};

// The modes, the user, the limit and the console of a case.
void setUpRun(const FaultCase& c, const TempDir& dir, const ScratchFs* disk, const CaseFiles& files,
              RunOptions& options)
{
    if (c.fault == Fault::XyReadOnly || c.fault == Fault::XyReadOnlyAsRoot ||
        c.fault == Fault::XyUnreadable) {
        ASSERT_EQ(chmod(files.xy.c_str(), c.fault == Fault::XyUnreadable ? 0 : 0444), 0);
    }
    if (c.fault == Fault::BitmapUnreadable) {
        ASSERT_EQ(chmod(files.pbm.c_str(), 0), 0);
    }
    // Root may read and write any file: permissions show only for an ordinary user. The
    // files become that user's, so that only the mode set above stands in the way, and
    // the user must be able to create the bitmap in the directory.
    if (runsAsOtherUser(c.fault) && geteuid() == 0) {
        const uid_t nobody = 65534;
        ASSERT_EQ(chmod(dir.root().c_str(), 01777), 0);
        for (const std::string& path : {files.xy, files.pbm, files.written}) {
            if (access(path.c_str(), F_OK) == 0) {
                ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0) << path;
            }
        }
        options.uid = nobody;
    }
    ASSERT_NO_FATAL_FAILURE(setUpOwnership(c, dir, files));
    if (c.fault == Fault::SizeLimit)
        options.fileSizeLimit = c.parameter;
    options.stdoutFull = c.fault == Fault::StdoutFull;
    options.stdoutClosed = c.fault == Fault::StdoutClosed;
    options.stdoutShut = c.fault == Fault::StdoutShut;
    if (c.fault == Fault::NewBitmapUnderUmask)
        options.umask = 027;
    // strace makes the signal arrive at the second write: the header is in the file, the
    // raster on its way.
    if (c.fault == Fault::SignalWhileWriting)
        options.wrapper = {"strace",
                           "-o",
                           "/dev/null",
                           "-e",
                           "trace=write",
                           "-e",
                           "inject=write:signal=" + std::to_string(c.parameter) + ":when=2"};
    // As for the signals while skydump writes: at skyload's flush of the new records, its
    // first msync, the copy into the file done.
    if (c.fault == Fault::SignalAtTheFlush || c.fault == Fault::KilledAtTheFlush) {
        int signal = c.fault == Fault::KilledAtTheFlush ? SIGKILL : int(c.parameter);
        options.wrapper = {"strace",
                           "-o",
                           "/dev/null",
                           "-e",
                           "trace=msync",
                           "-e",
                           "inject=msync:signal=" + std::to_string(signal) + ":when=1"};
#if defined(__SANITIZE_ADDRESS__)
        // The leak check at a normal exit cannot run under ptrace, and would fail it.
        options.wrapper.insert(options.wrapper.end(), {"env", "ASAN_OPTIONS=detect_leaks=0"});
#endif
    }
    options.streamsShut = c.fault == Fault::StreamsShut;
    if (c.fault == Fault::StdoutOnFullDisk)
        options.stdoutPath = disk->path("console.out");
    if (c.fault == Fault::StdoutCreatesXy || c.fault == Fault::StdoutAppendsToXy ||
        c.fault == Fault::StdoutRewritesXy) {
        options.stdoutPath = files.xy;
        options.stdoutRedirect = c.fault == Fault::StdoutCreatesXy     ? Redirect::Create
                                 : c.fault == Fault::StdoutAppendsToXy ? Redirect::Append
                                                                       : Redirect::ReadWrite;
    }
    if (c.fault == Fault::StderrAppendsToXy) {
        options.stderrPath = files.xy;
        options.stderrRedirect = Redirect::Append;
    }
    options.stdoutPipe = c.fault == Fault::BitmapIsStdoutPipe;
    if (c.fault == Fault::BitmapIsConsoleFile || c.fault == Fault::BitmapAndConsoleNull)
        options.stdoutPath = files.pbm;
}

// Another program, while skyload waits for its bitmap from the FIFO: once skyload has
// opened the FIFO (it has read and checked the XY file by then), the XY file is changed,
// and then the bitmap is fed.
void changeWhileWaiting(const FaultCase& c, const TempDir& dir, const CaseFiles& files,
                        const std::atomic<bool>& runEnded, const std::atomic<int>& tool)
{
    // Opened before skyload opens it, waiting for it to: the emulator opens a FIFO
    // without waiting for a writer, and reads the end of the file at once when there is
    // none yet. A skyload that ends without opening it is stood in for by runCase, and
    // nothing is changed then.
    int fifo = open(files.pbm.c_str(), O_WRONLY);
    if (fifo < 0 || runEnded) {
        if (fifo >= 0)
            close(fifo);
        return;
    }
    if (c.fault == Fault::XyEmptiedMeanwhile || c.fault == Fault::XyShortenedMeanwhile) {
        EXPECT_EQ(truncate(files.xy.c_str(), c.fault == Fault::XyEmptiedMeanwhile ? 0 : 60), 0);
    }
    if (c.fault == Fault::XyCopiedOver)
        (void)writeFileBytes(files.xy, otherUniverse());
    if (c.fault == Fault::XyChangedInPlace) {
        int xy = open(files.xy.c_str(), O_WRONLY);
        const uint8_t word[4] = {0x11, 0x22, 0x33, 0x44};
        EXPECT_EQ(pwrite(xy, word, sizeof word, 78), ssize_t(sizeof word));
        close(xy);
    }
    if (c.fault == Fault::StopSignalWhileWaiting) {
        EXPECT_EQ(kill(pid_t(tool.load()), SIGTERM), 0);
        close(fifo);
        return;
    }
    if (c.fault == Fault::XyRenamedOver) {
        // A second name for the XY file first written, to see it after the rename over it;
        // made only now, as skyload refuses a file with other names.
        EXPECT_EQ(link(files.xy.c_str(), dir.path("first-name.xy").c_str()), 0);
        std::string fresh = dir.path("fresh.xy");
        (void)writeFileBytes(fresh, otherUniverse());
        (void)rename(fresh.c_str(), files.xy.c_str());
    }
    if (c.pbm) {
        EXPECT_EQ(write(fifo, c.pbm->data(), c.pbm->size()), ssize_t(c.pbm->size()));
    }
    close(fifo);
}

// Another program's lock on the XY file, for the run: flock(2), which flock(1) takes and
// the tools take, and a POSIX record lock, which the emulator makes of a Windows
// program's LockFileEx. XyLockedForAWhile lets go of both after a second.
class OtherProgramsLock
{
  public:
    // Not inherited by the tool: its copy would hold the lock on after the close.
    OtherProgramsLock(Fault fault, const std::string& xy)
        : fd_(open(xy.c_str(), O_RDWR | O_CLOEXEC))
    {
        bool shared = fault == Fault::XyLockedShared;
        struct flock record = {};
        record.l_type = shared ? F_RDLCK : F_WRLCK;
        record.l_whence = SEEK_SET; // from 0, length 0: the whole file, however long
        EXPECT_EQ(flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB), 0);
        EXPECT_EQ(fcntl(fd_, F_SETLK, &record), 0);
        if (fault == Fault::XyLockedForAWhile)
            release_ = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                close(fd_);
            });
    }
    ~OtherProgramsLock()
    {
        if (release_.joinable())
            release_.join();
        else
            close(fd_);
    }
    OtherProgramsLock(const OtherProgramsLock&) = delete;
    OtherProgramsLock& operator=(const OtherProgramsLock&) = delete;

  private:
    int fd_;
    std::thread release_;
};

// What the bitmap's name led to before the run.
struct BitmapBefore {
    bool existed;
    ino_t index; // of the file written, where there was one
    uid_t owner = 0;
    std::string acl = {};       // its ACL and its attribute user.keep, as the system
    std::string attribute = {}; // stores them
};

// The names in `dir` that only a temporary file of skydump has.
std::vector<std::string> temporaryFiles(const std::string& dir)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().filename().string().find(".skydump-") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

// The XY file, and the bitmap's names, after the run.
void checkFiles(const FaultCase& c, const TempDir& dir, const CaseFiles& files,
                const BitmapBefore& before)
{
    // Status 5: the work was done, only the messages were lost.
    bool workDone = c.status == 0 || c.status == 5;
    if (c.xyAfter) {
        EXPECT_EQ(fileBytes(files.xy), *c.xyAfter) << "the XY file is not as expected";
    } else if (c.tool == Tool::Skyload && workDone) {
        // A successful import reads UNIVERSE_PBM into UNIVERSE, unless it says otherwise.
        EXPECT_EQ(fileBytes(files.xy), placedUniverse());
    } else if (hasXyFile(c.fault)) {
        EXPECT_EQ(fileBytes(files.xy), c.xy) << "the XY file changed";
    } else if (c.fault != Fault::XyIsDirectory) {
        EXPECT_NE(access(files.xy.c_str(), F_OK), 0) << files.xy << " was created";
    }
    if (c.fault == Fault::XyRenamedOver) {
        EXPECT_EQ(fileBytes(dir.path("first-name.xy")), c.xy) << "the first XY file changed";
    }
    if (hasXyFile(c.fault) && c.fault != Fault::XyNamedNul) {
        bool journalThere = access(journalOf(files.xy).c_str(), F_OK) == 0;
        EXPECT_EQ(journalThere, c.journalLeft) << "the journal is there afterwards";
        std::optional<Bytes> journal = c.journalAfter ? c.journalAfter : c.journal;
        if (c.journalLeft && journal) {
            Bytes expected = c.journalOfTheFile ? withIdentityOf(files.xy, *journal) : *journal;
            EXPECT_EQ(fileBytes(journalOf(files.xy)), expected) << "the journal is not as expected";
        }
    }
    if (c.tool == Tool::Skydump && workDone && c.fault != Fault::BitmapAndConsoleNull) {
        EXPECT_EQ(fileBytes(files.pbm), UNIVERSE_PBM);
    }
    // A failed export leaves no half-written bitmap where there was none, and an old one
    // as it was, unless it is written in place (a file with other names).
    if (c.tool == Tool::Skydump && !workDone && !before.existed) {
        EXPECT_NE(access(files.pbm.c_str(), F_OK), 0) << files.pbm << " was left behind";
    }
    if (c.tool == Tool::Skydump && !workDone && c.pbm && c.bitmapName != BitmapName::HardLink) {
        EXPECT_EQ(fileBytes(files.written), *c.pbm) << "the old bitmap changed";
    }
    // Whatever happened, no temporary file is left beside the bitmap.
    EXPECT_EQ(temporaryFiles(files.bitmapDir), std::vector<std::string>{});
    EXPECT_EQ(temporaryFiles(dir.root()), std::vector<std::string>{});
    struct stat info;
    if (c.tool == Tool::Skydump && workDone && c.bitmapName != BitmapName::Plain) {
        EXPECT_EQ(fileBytes(files.written), UNIVERSE_PBM) << "the file the name leads to";
    }
    // A file with other names, or in a directory that takes no new file, is written in
    // place; any other is replaced by a new file.
    bool inPlace = c.bitmapName == BitmapName::HardLink || c.fault == Fault::BitmapDirNotWritable ||
                   c.fault == Fault::BitmapOfAnotherUser ||
                   c.fault == Fault::BitmapOfAnotherUserSticky ||
                   c.fault == Fault::BitmapMountedOver;
    if (c.tool == Tool::Skydump && workDone && before.existed &&
        c.fault != Fault::BitmapAndConsoleNull) {
        ASSERT_EQ(stat(files.written.c_str(), &info), 0);
        EXPECT_EQ(info.st_ino == before.index, inPlace) << "replaced, not written in place";
    }
    if (c.tool == Tool::Skydump && workDone && c.fault == Fault::BitmapModeKept) {
        ASSERT_EQ(stat(files.written.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0604u);
    }
    if (c.tool == Tool::Skydump && workDone && before.existed &&
        c.fault != Fault::BitmapAndConsoleNull) {
        ASSERT_EQ(stat(files.written.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, before.owner) << "the bitmap's owner changed";
        EXPECT_EQ(attributeOf(files.written, "system.posix_acl_access"), before.acl)
            << "the bitmap's ACL changed";
        EXPECT_EQ(attributeOf(files.written, "user.keep"), before.attribute)
            << "the bitmap's attribute user.keep changed";
    }
    if (c.tool == Tool::Skydump && workDone && c.fault == Fault::NewBitmapUnderUmask) {
        ASSERT_EQ(stat(files.written.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    if (c.bitmapName == BitmapName::Symlink || c.bitmapName == BitmapName::SymlinkToLink) {
        EXPECT_EQ(lstat(files.at("link.pbm").c_str(), &info), 0) << "link.pbm was removed";
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "link.pbm is no longer a link";
    }
    if (c.bitmapName == BitmapName::SymlinkToLink) {
        EXPECT_EQ(lstat(files.at("link2.pbm").c_str(), &info), 0) << "link2.pbm was removed";
    }
    if (c.bitmapName == BitmapName::HardLink) {
        EXPECT_EQ(fileBytes(files.written), fileBytes(files.at("other-name.pbm")));
        ASSERT_EQ(stat(files.written.c_str(), &info), 0) << "map.pbm was removed";
        EXPECT_EQ(info.st_nlink, 2u);
    }
}

void runCase(const FaultCase& c)
{
    SCOPED_TRACE(c.name);
    // Such a case must be in a test that skips, saying why, under the emulator: a case
    // that returned here would read as passed.
    if (underEmulator() && isLinuxOnly(c)) {
        ADD_FAILURE() << "a Linux-only case in a test that runs under the emulator";
        return;
    }
    TempDir dir;
    std::optional<MirrorMount> mirror;
    std::optional<ScratchFs> disk;
    if (c.fault == Fault::XyOnFullDisk || c.fault == Fault::BitmapOnFullDisk ||
        c.fault == Fault::StdoutOnFullDisk) {
        disk.emplace(c.fault == Fault::XyOnFullDisk ? FsKind::Ext4 : FsKind::Tmpfs, 16 << 20);
        ASSERT_EQ(disk->unavailable(), "");
    }
    CaseFiles files;
    ASSERT_NO_FATAL_FAILURE(makeFiles(c, dir, disk ? &*disk : nullptr, files));
    if (throughMirror(c.fault)) {
        mirror.emplace(c.fault == Fault::XyThroughBindfs ? MirrorKind::Bindfs
                                                         : MirrorKind::Overlay);
        ASSERT_NO_FATAL_FAILURE(makeMirroredFiles(c, *mirror, files));
    }
    if (disk) {
        ASSERT_TRUE(disk->fillLeaving(0));
    }
    std::optional<BoundFile> bound;
    if (c.fault == Fault::BitmapMountedOver) {
        ASSERT_TRUE(writeFileBytes(dir.path("mounted.pbm"), *c.pbm));
        bound.emplace(dir.path("mounted.pbm"), files.written);
        ASSERT_EQ(bound->unavailable(), "");
    }
    RunOptions options;
    ASSERT_NO_FATAL_FAILURE(setUpRun(c, dir, disk ? &*disk : nullptr, files, options));
    struct stat written = {};
    BitmapBefore before{access(files.pbm.c_str(), F_OK) == 0,
                        stat(files.written.c_str(), &written) == 0 ? written.st_ino : 0,
                        written.st_uid, attributeOf(files.written, "system.posix_acl_access"),
                        attributeOf(files.written, "user.keep")};

    std::thread other;
    std::atomic<bool> runEnded{false};
    std::atomic<int> tool{0};
    options.started = &tool;
    if (changesWhileWaiting(c.fault))
        other = std::thread([&] { changeWhileWaiting(c, dir, files, runEnded, tool); });
    std::optional<OtherProgramsLock> lock;
    if (locksTheXyFile(c.fault))
        lock.emplace(c.fault, files.xy);
    ToolRun run = runTool(c.tool, {files.xy, files.pbm}, options);
    runEnded = true;
    // A reader for a writer still waiting for skyload, which ended without opening the
    // FIFO: it may go.
    if (changesWhileWaiting(c.fault))
        close(open(files.pbm.c_str(), O_RDONLY | O_NONBLOCK));
    if (other.joinable())
        other.join();
    lock.reset();
    if (run.status == 125 && options.uid >= 0) {
        ADD_FAILURE() << "running as root and cannot switch to an unprivileged user";
        return;
    }
    EXPECT_EQ(run.status, c.status);
    // A refused console gets no banner. Standard output that is the XY file is what
    // checkFiles compares.
    std::string out = consoleIsXy(c.fault) ? screen(c.out) : bannerOf(c.tool) + screen(c.out);
    if (stdoutUnread(c.fault))
        out = "";
    if (!consoleIsXy(c.fault) || c.fault == Fault::StderrAppendsToXy) {
        EXPECT_EQ(run.out, withPaths(out, files.xy, files.pbm));
    }
    EXPECT_EQ(run.err, withPaths(screen(c.err), files.xy, files.pbm));
    checkFiles(c, dir, files, before);
}

const char* const DETECTED = "2 planets detected\n";

std::string detectedThen(const std::string& message)
{
    return DETECTED + message;
}

// The XY file cut at every length from 0 to one byte short of its terminator's end, with
// the message for each: the field that the cut leaves incomplete, then the planet list
// without its terminator. Offsets are those of universeLayout(): the second block header
// at 32, the records at 74 and 78, the terminator at 82.
std::vector<FaultCase> xyCutCases(Tool tool)
{
    struct Range {
        uint32_t from; // lengths [from, to) give `message`, with {n} the length
        uint32_t to;
        const char* message;
    };
    const Range ranges[] = {
        {1, 2,
         "Error: XY file is only {n} bytes long; the first block header at offset 0 is "
         "missing\n"},
        {2, 6, "Error: XY file is only {n} bytes long; the magic id at offset 2 is missing\n"},
        {6, 17,
         "Error: XY file is only {n} bytes long; the filetype byte at offset 16 is missing\n"},
        {17, 34,
         "Error: XY file is only {n} bytes long; the second block header at offset 32 "
         "is missing\n"},
        {34, 78,
         "Error: the planet list runs off the end of the XY file: no terminator after 0 "
         "planets (the file ends at offset {n})\n"},
        {78, 82,
         "Error: the planet list runs off the end of the XY file: no terminator after 1 "
         "planets (the file ends at offset {n})\n"},
        {82, 86,
         "Error: the planet list runs off the end of the XY file: no terminator after 2 "
         "planets (the file ends at offset {n})\n"},
    };
    std::vector<FaultCase> cases;
    // An empty file cannot be mapped, which ends the run without a message.
    cases.push_back({"XY file cut to 0 bytes", tool, {}, UNIVERSE_PBM, Fault::None, 0, 3, ""});
    for (const Range& range : ranges) {
        for (uint32_t n = range.from; n < range.to; ++n) {
            cases.push_back({"XY file cut to " + std::to_string(n) + " bytes", tool,
                             Bytes(UNIVERSE.begin(), UNIVERSE.begin() + n), UNIVERSE_PBM,
                             Fault::None, 0, 4, replaced(range.message, "{n}", std::to_string(n))});
        }
    }
    return cases;
}

TEST(FaultInjection, XyFileCutAtEveryByteBeforeItsTerminatorEnds)
{
    XyLayout layout = universeLayout();
    ASSERT_EQ(planetOffset(layout), 74u);
    ASSERT_EQ(UNIVERSE.size(), 86u + layout.trailerBytes);
    for (Tool tool : {Tool::Skydump, Tool::Skyload})
        for (const FaultCase& c : xyCutCases(tool))
            runCase(c);
}

// An XY path that `fault` makes impossible to open, for each tool.
std::vector<FaultCase> xyThatCannotBeOpened(const std::string& name, Fault fault)
{
    const std::string cantOpen = "Can't open file: {xy}\n";
    return {{name, Tool::Skydump, UNIVERSE, NO_BITMAP, fault, 0, 2, cantOpen},
            {name, Tool::Skyload, UNIVERSE, UNIVERSE_PBM, fault, 0, 2, cantOpen}};
}

// A read-only XY file (`fault` sets its mode): skydump only reads it and goes on;
// skyload, which must be able to write it, cannot open it.
std::vector<FaultCase> xyReadOnly(const std::string& name, Fault fault)
{
    return {{name, Tool::Skydump, UNIVERSE, NO_BITMAP, fault, 0, 0, DETECTED},
            {name, Tool::Skyload, UNIVERSE, UNIVERSE_PBM, fault, 0, 2, "Can't open file: {xy}\n"}};
}

TEST(FaultInjection, XyFileAndExport)
{
    const int64_t headerSize = int64_t(std::string("P4\n400 400\n").size());
    const int64_t pbmSize = int64_t(UNIVERSE_PBM.size());
    const std::string writeError = detectedThen("error writing {pbm}.\n");
    std::vector<FaultCase> cases = {
        {"bitmap on /dev/full", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::BitmapOnDevFull, 0, 1,
         writeError},
        {"bitmap is a directory", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::BitmapIsDirectory, 0,
         1, detectedThen("error opening {pbm} for write.\n")},
        {"bitmap in a missing directory", Tool::Skydump, UNIVERSE, NO_BITMAP,
         Fault::BitmapDirMissing, 0, 1, detectedThen("error opening {pbm} for write.\n")},
        // The limit falls before the header, inside it, at its end, inside the raster
        // and one byte short of the whole bitmap.
        {"size limit 0", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::SizeLimit, 0, 1, writeError},
        {"size limit inside the header", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::SizeLimit, 5, 1,
         writeError},
        {"size limit at the end of the header", Tool::Skydump, UNIVERSE, NO_BITMAP,
         Fault::SizeLimit, headerSize, 1, writeError},
        {"size limit inside the raster", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::SizeLimit, 1000,
         1, writeError},
        {"size limit one byte short", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::SizeLimit,
         pbmSize - 1, 1, writeError},
        {"size limit of exactly the bitmap", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::SizeLimit,
         pbmSize, 0, DETECTED},
    };
    for (const auto& [name, fault] : {std::pair{"XY file missing", Fault::XyMissing},
                                      std::pair{"XY file named NUL", Fault::XyNamedNul},
                                      std::pair{"XY file is a directory", Fault::XyIsDirectory}})
        for (const FaultCase& c : xyThatCannotBeOpened(name, fault))
            cases.push_back(c);
    for (const FaultCase& c : cases)
        runCase(c);
}

// Root may write any file, but a file that grants write permission to no one is refused
// all the same, as Windows refuses it to everyone. Before, skyload rewrote it.
TEST(FaultInjection, ReadOnlyXyFileAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "shows only when run as root (ordinary users: \"XY file read-only\")";
    for (const FaultCase& c : xyReadOnly("XY file read-only, root", Fault::XyReadOnlyAsRoot))
        runCase(c);
}

// The bitmap path names the file the messages go to: the messages would be mixed into
// the bitmap (before, they were, with status 0). The null device keeps nothing to spoil.
TEST(FaultInjection, BitmapThatIsTheConsole)
{
    if (underEmulator())
        GTEST_SKIP() << "the emulator's program cannot tell which file its console is";
    const std::string refused = detectedThen(
        "Error: {pbm} is the standard output, where the messages go; give the bitmap another "
        "name.\n");
    const FaultCase cases[] = {
        {"/dev/stdout, the console a file", Tool::Skydump, UNIVERSE, NO_BITMAP,
         Fault::BitmapIsStdout, 0, 1, refused},
        {"/dev/stdout, the console a pipe", Tool::Skydump, UNIVERSE, NO_BITMAP,
         Fault::BitmapIsStdoutPipe, 0, 1, refused},
        {"the console's file by its name", Tool::Skydump, UNIVERSE, NO_BITMAP,
         Fault::BitmapIsConsoleFile, 0, 1, refused},
        {"/dev/null, the console /dev/null", Tool::Skydump, UNIVERSE, NO_BITMAP,
         Fault::BitmapAndConsoleNull, 0, 0, ""},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// skydump's bitmap, which holds `old` before the run, written through each of its names
// (BitmapName) while `fault` makes the write fail, or, with Fault::None, without a fault.
std::vector<FaultCase> writtenThroughEveryName(const Bytes& old, Fault fault, int64_t parameter)
{
    const std::string writeError = detectedThen("error writing {pbm}.\n");
    const std::pair<const char*, BitmapName> names[] = {
        {"plain name", BitmapName::Plain},
        {"symbolic link", BitmapName::Symlink},
        {"symbolic link to a symbolic link", BitmapName::SymlinkToLink},
        {"hard link", BitmapName::HardLink},
    };
    std::vector<FaultCase> cases;
    for (const auto& [name, bitmapName] : names) {
        std::string out = fault == Fault::None ? DETECTED : writeError;
        if (fault != Fault::None && bitmapName == BitmapName::HardLink)
            out += "Error: {pbm} has other names (hard links), so the incomplete bitmap was left "
                   "in place; delete it before using it.\n";
        cases.push_back({name,
                         Tool::Skydump,
                         UNIVERSE,
                         old,
                         fault,
                         parameter,
                         fault == Fault::None ? 0 : 1,
                         out,
                         {},
                         bitmapName});
    }
    return cases;
}

// The bitmap of a universe with one planet at column 1 of the top row: an old bitmap,
// the user's edit perhaps, that differs from the one skydump writes for UNIVERSE.
const Bytes OLD_PBM = p4File(bitmapWith(400, 400, {{1, 0}}));

// The write of a bitmap fails (a size limit inside its raster) where its path is a link.
// The new bitmap was written under a temporary name, which goes; the old bitmap stays as
// it was, and so do the links. A file with other names is written in place, so that its
// names stay one file: it is left half-written, as removing one name would not remove
// it, and the run says so. Before, the old bitmap was lost in every case.
TEST(FaultInjection, BitmapWrittenThroughLinks)
{
    for (const FaultCase& c : writtenThroughEveryName(OLD_PBM, Fault::SizeLimit, 1000))
        runCase(c);
}

// The same, the way it happens: an old bitmap on a nearly full disk. Its old content,
// 100 bytes, frees one block when it is truncated, and the raster needs more.
TEST(FaultInjection, BitmapWrittenThroughLinksOnAFullDisk)
{
    {
        ScratchFs probe(FsKind::Tmpfs, 16 << 20);
        if (!probe.unavailable().empty())
            GTEST_SKIP() << probe.unavailable();
    }
    for (const FaultCase& c : writtenThroughEveryName(Bytes(100, 'x'), Fault::BitmapOnFullDisk, 0))
        runCase(c);
}

// An old bitmap replaced whole: through a symbolic link the file the links lead to, the
// links staying links; the old file's permission bits kept, a new file's from the umask;
// a file with other names, or in a directory that takes no new file, written in place;
// a file the user may not write refused as before. Only the refusals fail on main:
// there the bitmap was truncated and written in place every time.
TEST(FaultInjection, BitmapReplacedWhole)
{
    std::vector<FaultCase> cases = writtenThroughEveryName(OLD_PBM, Fault::None, 0);
    if (!underEmulator()) {
        cases.push_back({"permission bits kept", Tool::Skydump, UNIVERSE, OLD_PBM,
                         Fault::BitmapModeKept, 0, 0, DETECTED});
        cases.push_back({"new bitmap under umask 027", Tool::Skydump, UNIVERSE, NO_BITMAP,
                         Fault::NewBitmapUnderUmask, 0, 0, DETECTED});
        cases.push_back({"directory that takes no new file", Tool::Skydump, UNIVERSE, OLD_PBM,
                         Fault::BitmapDirNotWritable, 0, 0, DETECTED});
        cases.push_back({"bitmap read-only", Tool::Skydump, UNIVERSE, OLD_PBM,
                         Fault::BitmapReadOnly, 0, 1,
                         detectedThen("error opening {pbm} for write.\n")});
    }
    for (const FaultCase& c : cases)
        runCase(c);
}

// A signal that ends skydump while it writes the bitmap: the temporary file is removed,
// the old bitmap stays as it was, the run says so on standard error, and the process
// ends by the signal, as the shell shows it. Before, a half-written bitmap stayed in the
// old one's place, and nothing was said.
TEST(FaultInjection, BitmapInterruptedWhileWritten)
{
    if (underEmulator())
        GTEST_SKIP() << "strace cannot signal the emulator's program at its writes";
    if (!haveProgram("strace"))
        GTEST_SKIP() << "strace is not installed (apt-get install strace)";
    const std::pair<const char*, int> signals[] = {
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
    std::vector<FaultCase> cases;
    for (const auto& [name, number] : signals) {
        for (const auto& [what, old] : {std::pair{", old bitmap", std::optional<Bytes>(OLD_PBM)},
                                        std::pair{", no bitmap before", NO_BITMAP}})
            cases.push_back({name + std::string(what),
                             Tool::Skydump,
                             UNIVERSE,
                             old,
                             Fault::SignalWhileWriting,
                             number,
                             128 + number,
                             "",
                             {},
                             BitmapName::Plain,
                             "Interrupted: no complete bitmap was written to {pbm}.\n"});
    }
    for (const FaultCase& c : cases)
        runCase(c);
}

// skydump killed (SIGKILL, which no program can catch) while it writes a bitmap of
// 385 MB: the old bitmap stays as it was. On Windows the temporary file is marked to be
// deleted with its handle, which the system closes however the process ends (a kill,
// Ctrl+C, a closed console), so nothing is left; on Linux only the temporary file, whose
// name says what it is, can be left, as documented.
TEST(FaultInjection, BitmapKilledWhileWritten)
{
    TempDir dir;
    PlanetSpread spread;
    spread.count = 1000;
    spread.dxMin = 900;
    spread.dxMax = 1023;
    spread.yMax = 4095;
    XyLayout layout;
    layout.records = randomPlanets(1, spread);
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    std::string pbm = writeBytes(dir, "map.pbm", OLD_PBM);
    std::atomic<int> started{0};
    std::atomic<bool> ended{false};
    // Killed once the temporary file holds the header: created, and marked.
    std::thread killer([&] {
        while (!ended) {
            std::vector<std::string> found = temporaryFiles(dir.root());
            struct stat info;
            if (started != 0 && found.size() == 1 && stat(dir.path(found[0]).c_str(), &info) == 0 &&
                info.st_size > 0) {
                kill(started, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    RunOptions options;
    options.started = &started;
    ToolRun run = runTool(Tool::Skydump, {xy.path, pbm}, options);
    ended = true;
    killer.join();
    EXPECT_EQ(fileBytes(xy.path), xy.bytes);
    if (run.status == 0)
        GTEST_SKIP() << "skydump ended before it could be killed; nothing was shown";
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_EQ(fileBytes(pbm), OLD_PBM) << "the old bitmap changed";
    std::vector<std::string> left = temporaryFiles(dir.root());
    if (underEmulator()) {
        // Wine's server closes a killed program's handles when it notices that the
        // process is gone, a moment after its parent has seen it end: the file goes then.
        for (int waited = 0; !left.empty() && waited < 5000; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = temporaryFiles(dir.root());
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    } else {
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].rfind(".map.pbm.skydump-", 0), 0u) << left[0];
        EXPECT_EQ(left[0].size(), std::string(".map.pbm.skydump-").size() + 6) << left[0];
    }
}

// The bitmap path names the XY file by another path that the system reports as another
// file: through FUSE (bindfs), or an overlay's merged and lower directories. Its content
// tells: it begins as every file of the game does, so it is refused before anything is
// created. So is a plain copy of the XY file. Before, the XY file was overwritten with
// the bitmap and the run ended with status 0.
TEST(FaultInjection, XyFileSeenThroughAnotherMount)
{
    const std::string refused = detectedThen(
        "Error: {pbm} is a file of the game, perhaps the XY file itself through another path; "
        "give the bitmap another name.\n");
    std::vector<FaultCase> cases = {
        {"a copy of the XY file", Tool::Skydump, UNIVERSE, UNIVERSE, Fault::None, 0, 1, refused},
    };
    const std::pair<const char*, Fault> mounts[] = {
        {"through bindfs", Fault::XyThroughBindfs},
        {"the merged path of an overlay, the bitmap its lower one", Fault::XyThroughOverlay},
        {"the lower path of an overlay, the bitmap its merged one", Fault::XyUnderOverlay},
    };
    std::vector<std::string> skipped;
    for (const auto& [name, fault] : mounts) {
        MirrorMount probe(fault == Fault::XyThroughBindfs ? MirrorKind::Bindfs
                                                          : MirrorKind::Overlay);
        if (!probe.unavailable().empty() || !probe.mount()) {
            skipped.push_back(name + std::string(": ") + probe.unavailable());
            continue;
        }
        cases.push_back({name, Tool::Skydump, UNIVERSE, NO_BITMAP, fault, 0, 1, refused});
    }
    for (const FaultCase& c : cases)
        runCase(c);
    if (!skipped.empty()) {
        std::string reasons;
        for (const std::string& reason : skipped)
            reasons += reason + "; ";
        GTEST_SKIP() << reasons;
    }
}

// Another program changes the XY file while skyload waits for its bitmap from a pipe: the
// records were worked out for the file that was read, so nothing is written. Before, an
// emptied file ended skyload by SIGBUS (status 135), and a shortened or replaced one got
// the records, or lost them, with "2 of 2 star positions updated" and status 0.
TEST(FaultInjection, XyFileChangedWhileSkyloadWaits)
{
    const std::string changed =
        detectedThen("Error: {xy} was changed by another program since it was read; nothing "
                     "was written to it\n");
    const FaultCase cases[] = {
        {"emptied", Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::XyEmptiedMeanwhile, 0, 1, changed,
         Bytes{}},
        {"shortened", Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::XyShortenedMeanwhile, 0, 1,
         changed, Bytes(UNIVERSE.begin(), UNIVERSE.begin() + 60)},
        {"copied over", Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::XyCopiedOver, 0, 1, changed,
         otherUniverse()},
        {"renamed over", Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::XyRenamedOver, 0, 1, changed,
         otherUniverse()},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// Another program rewrites a record of the XY file in place while skyload waits for its
// bitmap. Before, the Windows build compared only the file's length, and overwrote the
// other program's change with status 0.
TEST(FaultInjection, XyFileChangedInPlaceWhileSkyloadWaits)
{
    Bytes changed = UNIVERSE;
    const uint8_t word[4] = {0x11, 0x22, 0x33, 0x44};
    std::copy(word, word + 4, changed.begin() + 78);
    const FaultCase c = {"4 bytes at offset 78 rewritten",
                         Tool::Skyload,
                         UNIVERSE,
                         UNIVERSE_PBM,
                         Fault::XyChangedInPlace,
                         0,
                         1,
                         detectedThen("Error: {xy} was changed by another program since it was "
                                      "read; nothing was written to it\n"),
                         changed};
    runCase(c);
}

// A stop signal before the write-back ends the run at once, by the signal, with the XY
// file as it was and no journal, and says so on standard error (before, it said
// nothing).
TEST(FaultInjection, StopSignalBeforeTheWriteBack)
{
    if (underEmulator())
        GTEST_SKIP() << "a Linux signal to the emulator is not a Windows program's Ctrl+C";
    const FaultCase c = {"SIGTERM while skyload waits for its bitmap",
                         Tool::Skyload,
                         UNIVERSE,
                         UNIVERSE_PBM,
                         Fault::StopSignalWhileWaiting,
                         0,
                         128 + SIGTERM,
                         "",
                         {},
                         BitmapName::Plain,
                         "Interrupted: nothing was written to {xy}.\n"};
    runCase(c);
}

// A stop signal as skyload flushes its new records to the disk, the copy into the file
// done: the signal waits until the run ends, and the run ends with status 0, its records
// whole. SIGKILL cannot wait: the file holds the new records, but its journal stays, and
// the next run of either tool puts the old ones back (JournalOfAnInterruptedImport).
// Before, a stop signal there ended the run with the signal's status, though the new
// records were in the file.
TEST(FaultInjection, StopSignalAsTheNewRecordsAreFlushed)
{
    if (underEmulator())
        GTEST_SKIP() << "strace cannot signal the emulator's program at its flush";
    if (!haveProgram("strace"))
        GTEST_SKIP() << "strace is not installed (apt-get install strace)";
    const std::pair<const char*, int> signals[] = {
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
    std::vector<FaultCase> cases;
    for (const auto& [name, number] : signals)
        cases.push_back({name, Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::SignalAtTheFlush,
                         number, 0, detectedThen("2 of 2 star positions updated\n")});
    FaultCase killed = {
        "SIGKILL", Tool::Skyload, UNIVERSE, UNIVERSE_PBM,    Fault::KilledAtTheFlush,
        0,         128 + SIGKILL, "",       placedUniverse()};
    killed.journalLeft = true;
    killed.journalAfter = journalBetween(UNIVERSE, placedUniverse(), 74, 12);
    cases.push_back(killed);
    for (const FaultCase& c : cases)
        runCase(c);
}

const char* const BUSY =
    "Error: {xy} is in use by another program (it stayed locked for 5 seconds); nothing was "
    "written\n";

// Another program holds a lock on the XY file: skyload, which rewrites it, waits for any
// lock to go, skydump only for an exclusive one; after 5 seconds they give up, having
// written nothing. Before, both went on, and skyload rewrote the file under the lock.
TEST(FaultInjection, XyFileLockedByAnotherProgram)
{
    const FaultCase cases[] = {
        {"exclusive lock, export", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::XyLockedExclusive, 0,
         1, BUSY},
        {"exclusive lock, import", Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::XyLockedExclusive,
         0, 1, BUSY},
        {"shared lock, export", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::XyLockedShared, 0, 0,
         DETECTED},
        {"shared lock, import", Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::XyLockedShared, 0, 1,
         BUSY},
        {"a lock let go after a second, export", Tool::Skydump, UNIVERSE, NO_BITMAP,
         Fault::XyLockedForAWhile, 0, 0, DETECTED},
        {"a lock let go after a second, import", Tool::Skyload, UNIVERSE, UNIVERSE_PBM,
         Fault::XyLockedForAWhile, 0, 0, detectedThen("2 of 2 star positions updated\n")},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// UNIVERSE as an import stopped in its write-back leaves it: the first record new, the
// second old.
Bytes halfPlacedUniverse()
{
    XyLayout layout = universeLayout();
    layout.records[0] = planetWord(10, 1000, 49);
    return buildXyFile(layout);
}

const char* const PUT_BACK =
    "Warning: the planet records of {xy} were put back as they were before an interrupted "
    "import\n";

// An import stopped in its write-back (killed, crashed, the power cut) left the XY file
// half rewritten and its journal: the next run of either tool puts the old records back
// first, and then works on the file as it was. Before, both read the mixed file with
// status 0, and skydump drew a universe that never was.
TEST(FaultInjection, JournalOfAnInterruptedImport)
{
    const uint32_t first = 74;
    const Bytes journal = journalBetween(UNIVERSE, placedUniverse(), first, 12);
    const Bytes cut(journal.begin(), journal.end() - 1);
    XyLayout longer = universeLayout();
    longer.records[0] = planetWord(10, 1000, 49);
    longer.trailerBytes += 4;
    const std::string untrusted = "{journal}, owned by " + toolsUserName() +
                                  ", is not a journal of {xy} that can be trusted (";
    const std::string leftAlone = "); it was left alone, and {xy} is read as it stands\n";
    const std::string refused = "); nothing was written. Move it away and run again, or, if "
                                "you cannot, move {xy} to a folder of your own\n";
    const std::string setAside =
        "Warning: the journal {journal} of an interrupted import no longer fits {xy}, which was "
        "changed since (a copy put back, another file moved in, or another program's edit); it "
        "was not applied, and was set aside as {stale}\n";
    const std::string sizeReason = "its size is not a journal's of this file";
    const std::string otherReason = "it was written for another file";
    FaultCase otherFileExport{"another file's journal, export",
                              Tool::Skydump,
                              halfPlacedUniverse(),
                              NO_BITMAP,
                              Fault::None,
                              0,
                              0,
                              "Warning: " + untrusted + otherReason + leftAlone + DETECTED,
                              {},
                              BitmapName::Plain,
                              "",
                              journal,
                              true};
    otherFileExport.journalOfTheFile = false;
    FaultCase otherFileImport{"another file's journal, import",
                              Tool::Skyload,
                              halfPlacedUniverse(),
                              UNIVERSE_PBM,
                              Fault::None,
                              0,
                              1,
                              "Error: " + untrusted + otherReason + refused,
                              {},
                              BitmapName::Plain,
                              "",
                              journal,
                              true};
    otherFileImport.journalOfTheFile = false;
    std::vector<FaultCase> cases = {
        {"export", Tool::Skydump, halfPlacedUniverse(), NO_BITMAP, Fault::None, 0, 0,
         PUT_BACK + detectedThen(""), UNIVERSE, BitmapName::Plain, "", journal},
        {"import",
         Tool::Skyload,
         halfPlacedUniverse(),
         UNIVERSE_PBM,
         Fault::None,
         0,
         0,
         PUT_BACK + detectedThen("2 of 2 star positions updated\n"),
         {},
         BitmapName::Plain,
         "",
         journal},
        // Cut short: not a journal an import leaves (it appears whole or not at all), so
        // never applied nor removed; skydump reads the file as it stands.
        {"a journal cut short, export",
         Tool::Skydump,
         halfPlacedUniverse(),
         NO_BITMAP,
         Fault::None,
         0,
         0,
         "Warning: " + untrusted + sizeReason + leftAlone + DETECTED,
         {},
         BitmapName::Plain,
         "",
         cut,
         true},
        {"a journal cut short, import",
         Tool::Skyload,
         halfPlacedUniverse(),
         UNIVERSE_PBM,
         Fault::None,
         0,
         1,
         "Error: " + untrusted + sizeReason + refused,
         {},
         BitmapName::Plain,
         "",
         cut,
         true},
        otherFileExport,
        otherFileImport,
        // The file was changed since the journal was written: the journal no longer fits
        // and is set aside; the run goes on with the file as it is.
        {"the file changed since, export",
         Tool::Skydump,
         buildXyFile(longer),
         NO_BITMAP,
         Fault::None,
         0,
         0,
         setAside + detectedThen(""),
         {},
         BitmapName::Plain,
         "",
         journal},
        // skydump opens the file for reading only; the roll-back needs it writable.
        {"read-only XY file, export",
         Tool::Skydump,
         halfPlacedUniverse(),
         NO_BITMAP,
         Fault::XyReadOnlyAsRoot,
         0,
         2,
         "Error: {xy} must be put back as it was before an interrupted import (its journal is "
         "{journal}), but it cannot be opened for writing; make it writable and run again\n",
         {},
         BitmapName::Plain,
         "",
         journal,
         true},
        // Another program locks the file: a journal is applied only under the lock.
        {"locked by another program, export",
         Tool::Skydump,
         halfPlacedUniverse(),
         NO_BITMAP,
         Fault::XyLockedExclusive,
         0,
         1,
         BUSY,
         {},
         BitmapName::Plain,
         "",
         journal,
         true},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// The records of the journal's range lie in a hole of a sparse file (the crash came after
// the range was cleared, in a file whose zero pages were never written), on a full disk:
// putting them back needs a block there is not. The journal stays for a later run.
TEST(FaultInjection, JournalThatCannotBeAppliedOnAFullDisk)
{
    {
        ScratchFs probe(FsKind::Ext4, 16 << 20);
        if (!probe.unavailable().empty())
            GTEST_SKIP() << probe.unavailable();
    }
    // 16 pages of zeros: more than the few blocks a full file system may still find.
    const uint32_t planets = 1006 + 16 * 1024 + 50;
    XyLayout layout;
    layout.secondHeader = (7 << 10) | 38; // the list at 72, the hole at a record
    for (uint32_t i = 0; i < planets; ++i)
        layout.records.push_back(planetWord(2, 1000 + i % 300, 1 + i % 1023));
    const Bytes old = buildXyFile(layout);
    std::fill(layout.records.begin() + 1006, layout.records.begin() + 1006 + 16 * 1024, 0);
    const Bytes cleared = buildXyFile(layout);
    ASSERT_EQ(planetOffset(layout) + 1006 * 4, 4096u);
    const FaultCase c = {"old records into a hole",
                         Tool::Skydump,
                         cleared,
                         NO_BITMAP,
                         Fault::XyOnFullDisk,
                         0,
                         1,
                         "Error: the planet records of {xy} could not be put back as they were "
                         "before an interrupted import; the journal {journal} keeps them. Free "
                         "disk space or fix the disk, and run again\n",
                         {},
                         BitmapName::Plain,
                         "",
                         journalBetween(old, cleared, 72, planets * 4 + 4),
                         true};
    runCase(c);
}

// A layout the format allows: a header block of 4 bytes and a second block of none put
// the planet list at offset 8, so that its third record holds the filetype byte at 16 in
// its X distance. Moving that planet would make the file one that no run reads again.
// Before, the import wrote it with status 0, and the next run said "This isn't an XY
// file. (filetype = 5)".
TEST(FaultInjection, PlanetListOverlappingTheFileHeader)
{
    XyLayout layout;
    layout.firstHeader = (8 << 10) | 4;
    layout.secondHeader = (7 << 10) | 0;
    layout.records = {planetWord(10, 1000, 1), planetWord(20, 1100, 2), planetWord(0, 1200, 3)};
    ASSERT_EQ(planetOffset(layout), 8u);
    const Bytes overlapping = buildXyFile(layout);
    XyLayout placed = layout;
    placed.records = {planetWord(10, 1000, 49), planetWord(20, 1100, 50), planetWord(0, 1200, 51)};
    // Columns 10 and 30, and 30 again or 35 for the third planet.
    const Bytes kept = p4File(bitmapWith(400, 400, {{10, 399}, {30, 299}, {30, 199}}));
    const Bytes moved = p4File(bitmapWith(400, 400, {{10, 399}, {30, 299}, {35, 199}}));
    const std::string detected3 = "3 planets detected\n";
    const FaultCase cases[] = {
        {"the third planet's column kept", Tool::Skyload, overlapping, kept, Fault::None, 0, 0,
         detected3 + "3 of 3 star positions updated\n", buildXyFile(placed)},
        {"the third planet moved 5 columns", Tool::Skyload, overlapping, moved, Fault::None, 0, 1,
         detected3 + "Error: the planet list overlaps the file header, so the new planet records "
                     "would change its filetype byte to 5 and the next run would refuse the "
                     "file; nothing was written\n"},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// The first `count` bytes of the file at `path`, and its length.
Bytes headOf(const std::string& path, size_t count, uint64_t& length)
{
    Bytes head(count);
    int fd = open(path.c_str(), O_RDONLY);
    struct stat info;
    length = fd >= 0 && fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
    ssize_t got = fd >= 0 ? pread(fd, head.data(), count, 0) : -1;
    head.resize(got > 0 ? size_t(got) : 0);
    if (fd >= 0)
        close(fd);
    return head;
}

// UNIVERSE at the start of a sparse file of 6 GiB, its planet list in the first 100
// bytes: the tools read those, not the file. Before, both read the whole file into
// memory and failed with status 3 under a limit of 256 MiB (on Windows, where a 32-bit
// process cannot hold it, whatever the limit).
TEST(FaultInjection, XyFileLargerThanTheMemory)
{
    const uint64_t length = uint64_t(6) << 30;
    RunOptions options;
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer cannot run under an address-space limit, nor the emulator.
    if (!underEmulator())
        options.memoryLimit = int64_t(256) << 20;
#endif
    TempDir dir;
    std::string xy = dir.path("universe.xy");
    std::string pbm = dir.path("map.pbm");
    ASSERT_TRUE(writeFileBytes(xy, UNIVERSE));
    ASSERT_EQ(truncate(xy.c_str(), off_t(length)), 0);
    ToolRun dumped = runTool(Tool::Skydump, {xy, pbm}, options);
    EXPECT_EQ(dumped.status, 0);
    EXPECT_EQ(dumped.out, bannerOf(Tool::Skydump) + screen(DETECTED));
    EXPECT_EQ(fileBytes(pbm), UNIVERSE_PBM);
    ToolRun loaded = runTool(Tool::Skyload, {xy, pbm}, options);
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.out,
              bannerOf(Tool::Skyload) + screen(detectedThen("2 of 2 star positions updated\n")));
    uint64_t after = 0;
    EXPECT_EQ(headOf(xy, UNIVERSE.size() + 4096, after), [] {
        Bytes expected = placedUniverse();
        expected.resize(expected.size() + 4096, 0);
        return expected;
    }());
    EXPECT_EQ(after, length);
    EXPECT_NE(access(journalOf(xy).c_str(), F_OK), 0);
}

// What the scan prints for a list of `planets` records in which the `zeros` from number
// `first` on are zero words (planets with Y 0): ten warnings, then the rest counted.
std::string zeroRecordWarnings(uint32_t first, uint32_t zeros, uint32_t planets)
{
    std::string warnings;
    for (uint32_t planet = first; planet < first + 10; ++planet)
        warnings += "Warning: planet " + std::to_string(planet) +
                    " has Y 0, below 1000, so it has no pixel in the bitmap\n";
    return warnings + "Warning: " + std::to_string(zeros - 10) +
           " more planets have Y below 1000, so they have no pixel in the bitmap\n" +
           std::to_string(planets) + " planets detected\n";
}

// An XY file whose planet list runs through a hole (a page never written) on a disk with
// no free block: the page 0 records are 1006 planets, the hole's 1024 zero words are
// planets below Y 1000, and 50 more follow; the bitmap gives every one a new position.
XyLayout holeyLayout(bool placed)
{
    XyLayout layout;
    layout.secondHeader = (7 << 10) | 38; // the list at 72: its words stay inside pages
    for (uint32_t i = 0; i < 2080; ++i) {
        if (placed)
            layout.records.push_back(planetWord(i == 0 ? 0 : 1, 1000, (49 + i) % 1024));
        else if (i < 1006)
            layout.records.push_back(planetWord(2, 1000 + i % 300, 1 + i));
        else
            layout.records.push_back(i < 2030 ? 0 : planetWord(0, 1001, 5));
    }
    return layout;
}

TEST(FaultInjection, XyFileWithAHoleOnAFullDisk)
{
    {
        ScratchFs probe(FsKind::Ext4, 16 << 20);
        if (!probe.unavailable().empty())
            GTEST_SKIP() << probe.unavailable();
    }
    ASSERT_EQ(planetOffset(holeyLayout(false)) + 1006 * 4, 4096u); // the hole starts at a record
    std::vector<Pixel> stars;
    for (uint32_t column = 0; column < 2080; ++column)
        stars.push_back({column, 399});
    std::string warnings = zeroRecordWarnings(1006, 1024, 2080);
    const FaultCase cases[] = {
        // Before: SIGBUS (status 135), with the records of the first page rewritten.
        {"records through a hole", Tool::Skyload, buildXyFile(holeyLayout(false)),
         p4File(bitmapWith(2400, 400, stars)), Fault::XyOnFullDisk, 0, 1,
         warnings + "Error: no room on the disk for the new planet records of {xy}; nothing was "
                    "written to it\n"},
        // Every block of the records there already, but none for the journal that keeps
        // the old ones while they are written.
        {"records without a hole", Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::XyOnFullDisk, 0, 1,
         detectedThen("Error: no room on the disk for the new planet records of {xy}; nothing "
                      "was written to it\n")},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// UNIVERSE_PBM cut at every byte of its header ("P4\n400 400\n") and at points of its
// raster, each with the message that skyload gives for it.
std::vector<FaultCase> bitmapCutCases()
{
    const std::string invalid = "Error: invalid PBM header\n";
    const std::string notP4 = "Error: not a PBM(4) file\n";
    const std::string shortRaster = "Error: pbm raster is too short (expected 20000 bytes, got ";
    const std::pair<size_t, std::string> cuts[] = {
        {0, notP4},
        {1, notP4},
        {2, invalid}, // "P4" is the first line; no size line follows
        {3, invalid},
        {4, invalid}, // "4": one number only
        {5, invalid},
        {6, invalid},
        {7, invalid},
        {8, "Error: pbm file is wrong size (expected 400x400, got 400x4)\n"},
        {9, "Error: pbm file is wrong size (expected 400x400, got 400x40)\n"},
        {10, shortRaster + "0)\n"}, // the size is whole; the raster is missing
        {11, shortRaster + "0)\n"},
        {12, shortRaster + "1)\n"},
        {11 + 399, shortRaster + "399)\n"},
        {11 + 10000, shortRaster + "10000)\n"},
        {11 + 19999, shortRaster + "19999)\n"},
    };
    std::vector<FaultCase> cases;
    for (const auto& [length, message] : cuts) {
        cases.push_back({"bitmap cut to " + std::to_string(length) + " bytes", Tool::Skyload,
                         UNIVERSE,
                         Bytes(UNIVERSE_PBM.begin(), UNIVERSE_PBM.begin() + std::ptrdiff_t(length)),
                         Fault::None, 0, 1, detectedThen(message)});
    }
    return cases;
}

TEST(FaultInjection, BitmapCutInItsHeaderAndItsRaster)
{
    ASSERT_EQ(UNIVERSE_PBM.size(), 11u + 20000u);
    for (const FaultCase& c : bitmapCutCases())
        runCase(c);
}

// UNIVERSE with a long run of zero words after its two planets, as a damaged file can
// have: each one a planet with Y 0, below the bitmap.
XyLayout zeroRunLayout(uint32_t ident1, uint32_t ident2)
{
    XyLayout layout = universeLayout();
    layout.records = {planetWord(10, 1000, ident1), planetWord(20, 1100, ident2)};
    layout.records.resize(100002, 0);
    return layout;
}

TEST(FaultInjection, ARunOfZeroRecordsIsWarnedAboutInElevenLines)
{
    std::string warnings = zeroRecordWarnings(2, 100000, 100002);
    const Bytes zeroRun = buildXyFile(zeroRunLayout(1, 2));
    const FaultCase cases[] = {
        {"zero run, export", Tool::Skydump, zeroRun, NO_BITMAP, Fault::None, 0, 0, warnings},
        {"zero run, import", Tool::Skyload, zeroRun, UNIVERSE_PBM, Fault::None, 0, 0,
         warnings + "Warning: too few stars in bitmap, game may error.\n"
                    "2 of 100002 star positions updated\n{undo}",
         buildXyFile(zeroRunLayout(49, 50))},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// `count` planets at Y 4000, and the bitmap that moves them all to its top row, above Y
// 4095: a warning for each of the first ten, and one line that counts the rest.
XyLayout highLayout(bool placed, uint32_t count)
{
    XyLayout layout = universeLayout();
    layout.records.clear();
    for (uint32_t i = 0; i < count; ++i)
        layout.records.push_back(placed ? planetWord(i == 0 ? 0 : 1, 4095, 49 + i)
                                        : planetWord(1, 4000, 1 + i));
    return layout;
}

Bytes topRowBitmap(uint32_t count)
{
    std::vector<Pixel> black;
    for (uint32_t column = 0; column < count; ++column)
        black.push_back({column, 0});
    return p4File(bitmapWith(400, 3200, black));
}

// `count` planets 1023 columns apart on the bottom row, and the bitmap that puts them
// 1025 columns apart: every X distance is truncated to 1023 again.
XyLayout farLayout(bool placed, uint32_t count)
{
    XyLayout layout = universeLayout();
    layout.records.clear();
    for (uint32_t i = 0; i < count; ++i)
        layout.records.push_back(planetWord(1023, 1000, placed ? 49 + i : 1 + i));
    return layout;
}

Bytes farApartBitmap(uint32_t count)
{
    std::vector<Pixel> black;
    for (uint32_t i = 1; i <= count; ++i)
        black.push_back({1025 * i, 399});
    return p4File(bitmapWith((1023 * count / 400 + 1) * 400, 400, black));
}

// The truncation warnings of a bitmap far out of range: ten for each kind, in placement
// order, then one line that counts the rest. Before, one line for every star: 200 Y
// warnings, 30 X warnings.
TEST(FaultInjection, TruncationWarningsAreCapped)
{
    std::string yWarnings = "200 planets detected\n";
    std::string xWarnings = "30 planets detected\n";
    for (int i = 0; i < 10; ++i) {
        yWarnings += "Warning: Y co-ordinate exceeds 4095, truncating\n";
        xWarnings += "Warning: X distance exceeds 1023, truncating!\n";
    }
    yWarnings += "Warning: 190 more stars have a Y above 4095, each truncated to 4095\n"
                 "200 of 200 star positions updated\n";
    xWarnings += "Warning: 20 more stars have an X distance above 1023, each truncated to "
                 "1023\n30 of 30 star positions updated\n";
    const FaultCase cases[] = {
        {"200 stars above Y 4095", Tool::Skyload, buildXyFile(highLayout(false, 200)),
         topRowBitmap(200), Fault::None, 0, 0, yWarnings, buildXyFile(highLayout(true, 200))},
        {"30 stars more than 1023 columns apart", Tool::Skyload, buildXyFile(farLayout(false, 30)),
         farApartBitmap(30), Fault::None, 0, 0, xWarnings, buildXyFile(farLayout(true, 30))},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// What standard error says when standard output could not be written, after a run that
// ended with `status`.
std::string lostMessages(int status)
{
    if (status == 5)
        return "Error: the messages could not be written to standard output; the work itself "
               "was done.\n";
    return "Error: the messages could not be written to standard output; the run failed with "
           "status " +
           std::to_string(status) + ".\n";
}

// The cases of a console that cannot be written, made by `fault`: the work done, the XY
// file refused, the bitmap refused, for each tool where it applies.
std::vector<FaultCase> consoleLost(const std::string& name, Fault fault)
{
    const Bytes cutXy(UNIVERSE.begin(), UNIVERSE.begin() + 40);
    const Bytes cutPbm(UNIVERSE_PBM.begin(), UNIVERSE_PBM.begin() + 100);
    return {
        {name + ", export done",
         Tool::Skydump,
         UNIVERSE,
         NO_BITMAP,
         fault,
         0,
         5,
         "",
         {},
         BitmapName::Plain,
         lostMessages(5)},
        {name + ", import done",
         Tool::Skyload,
         UNIVERSE,
         UNIVERSE_PBM,
         fault,
         0,
         5,
         "",
         {},
         BitmapName::Plain,
         lostMessages(5)},
        {name + ", XY file refused",
         Tool::Skyload,
         cutXy,
         UNIVERSE_PBM,
         fault,
         0,
         4,
         "",
         {},
         BitmapName::Plain,
         lostMessages(4)},
        {name + ", bitmap refused",
         Tool::Skyload,
         UNIVERSE,
         cutPbm,
         fault,
         0,
         1,
         "",
         {},
         BitmapName::Plain,
         lostMessages(1)},
    };
}

// A console nobody reads: the messages are lost, never the work, and the run says so on
// standard error and ends with status 5, or with the status of its failure. Before,
// every such run ended with status 0 and said nothing, whatever it had done; earlier
// still, skyload died of SIGPIPE (status 141) at the first buffer written.
TEST(FaultInjection, ConsoleThatCannotBeWritten)
{
    if (underEmulator())
        GTEST_SKIP() << "standard output cannot be made a full device or a broken pipe for the "
                        "emulator's program";
    std::vector<FaultCase> cases = consoleLost("console /dev/full", Fault::StdoutFull);
    for (const FaultCase& c :
         consoleLost("console a pipe whose reader has gone", Fault::StdoutClosed))
        cases.push_back(c);
    cases.push_back({"console a pipe whose reader has gone, warnings during the placement",
                     Tool::Skyload, buildXyFile(highLayout(false, 200)), topRowBitmap(200),
                     Fault::StdoutClosed, 0, 5, "", buildXyFile(highLayout(true, 200)),
                     BitmapName::Plain, lostMessages(5)});
    for (const FaultCase& c : cases)
        runCase(c);
}

// The same with standard output on a full disk.
TEST(FaultInjection, ConsoleOnAFullDisk)
{
    {
        ScratchFs probe(FsKind::Tmpfs, 16 << 20);
        if (!probe.unavailable().empty())
            GTEST_SKIP() << probe.unavailable();
    }
    if (underEmulator())
        GTEST_SKIP() << "the emulator's program cannot be given a Linux file as its console here";
    for (const FaultCase& c : consoleLost("console on a full disk", Fault::StdoutOnFullDisk))
        runCase(c);
}

// Standard streams closed when the tool starts: each is opened on the null device first,
// so the XY file, opened next, cannot become standard output. Before, skyload's XY file
// was descriptor 1 and got the buffered messages at the end of the run: with 170 stars
// above the Y limit, 8 KB of warnings over its header, after which both tools refused it.
TEST(FaultInjection, ConsoleClosed)
{
    if (underEmulator())
        GTEST_SKIP() << "the emulator gives its program a standard output whose writes fail "
                        "where the Linux descriptor is closed (the run ends with status 5, the "
                        "XY file safe), which Windows does not";
    const Bytes high = buildXyFile(highLayout(false, 170));
    const FaultCase cases[] = {
        {"standard output closed, import", Tool::Skyload, high, topRowBitmap(170),
         Fault::StdoutShut, 0, 0, "", buildXyFile(highLayout(true, 170))},
        {"standard output closed, export", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::StdoutShut, 0,
         0, ""},
        {"all three closed, import", Tool::Skyload, high, topRowBitmap(170), Fault::StreamsShut, 0,
         0, "", buildXyFile(highLayout(true, 170))},
        {"all three closed, export", Tool::Skydump, UNIVERSE, NO_BITMAP, Fault::StreamsShut, 0, 0,
         ""},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// Standard output or error sent into the XY file itself: refused before a byte is
// printed, with one line on the other stream. Before, the messages were written into the
// XY file with status 0: over its header ("1<>"), or after its end (">>").
TEST(FaultInjection, ConsoleThatIsTheXyFile)
{
    if (underEmulator())
        GTEST_SKIP() << "the emulator's program cannot tell which file its console is";
    const std::string outRefused =
        "Error: standard output goes to the XY file {xy} itself; send the messages elsewhere.\n";
    std::vector<FaultCase> cases;
    for (Tool tool : {Tool::Skydump, Tool::Skyload}) {
        std::optional<Bytes> pbm =
            tool == Tool::Skyload ? std::optional<Bytes>(UNIVERSE_PBM) : NO_BITMAP;
        cases.push_back({"\">>\" standard output",
                         tool,
                         UNIVERSE,
                         pbm,
                         Fault::StdoutAppendsToXy,
                         0,
                         1,
                         "",
                         {},
                         BitmapName::Plain,
                         outRefused});
        cases.push_back({"\"1<>\" standard output",
                         tool,
                         UNIVERSE,
                         pbm,
                         Fault::StdoutRewritesXy,
                         0,
                         1,
                         "",
                         {},
                         BitmapName::Plain,
                         outRefused});
        // The shell has emptied the file already; it must not get the messages either.
        cases.push_back({"\">\" standard output", tool, UNIVERSE, pbm, Fault::StdoutCreatesXy, 0, 1,
                         "", Bytes{}, BitmapName::Plain, outRefused});
        cases.push_back(
            {"\"2>>\" standard error", tool, UNIVERSE, pbm, Fault::StderrAppendsToXy, 0, 1,
             "Error: standard error goes to the XY file {xy} itself; send it elsewhere.\n"});
    }
    for (const FaultCase& c : cases)
        runCase(c);
}

TEST(FaultInjection, Import)
{
    const std::string cantRead = detectedThen("error opening {pbm} for read.\n");
    const FaultCase cases[] = {
        {"bitmap missing", Tool::Skyload, UNIVERSE, NO_BITMAP, Fault::None, 0, 1, cantRead},
        {"bitmap is a directory", Tool::Skyload, UNIVERSE, NO_BITMAP, Fault::BitmapIsDirectory, 0,
         1, cantRead},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// The import rewrites the records in place and never extends the file, so a limit on
// the size of written files below the XY file's does not hold it up. The journal is a
// file written anew: 80 bytes for UNIVERSE's list of two records and its terminator (a
// head of 48, the 12 old bytes and the 12 new ones, a checksum of 8), which the limit
// must allow. Nothing is said of the records until they are written.
TEST(FaultInjection, ImportUnderAFileSizeLimit)
{
    if (underEmulator())
        GTEST_SKIP() << "the emulator applies the file-size limit to skyload's write in place, "
                        "which Windows does not limit";
    ASSERT_GT(UNIVERSE.size(), 80u);
    const FaultCase cases[] = {
        {"size limit below the XY file, room for the journal", Tool::Skyload, UNIVERSE,
         UNIVERSE_PBM, Fault::SizeLimit, 80, 0, detectedThen("2 of 2 star positions updated\n")},
        {"size limit below the journal", Tool::Skyload, UNIVERSE, UNIVERSE_PBM, Fault::SizeLimit,
         79, 1,
         detectedThen("Error: the journal {xy}.skyload-journal, which keeps the old planet "
                      "records while they are rewritten, could not be written; nothing was "
                      "written to {xy}\n")},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

// Files whose modes forbid what the tools need, for an ordinary user; run as the user
// nobody when the tests run as root, to whom the modes do not apply.
TEST(FaultInjection, FilesAnOrdinaryUserMayNotUse)
{
    if (underEmulator())
        GTEST_SKIP() << "the emulator's program is not started as another user";
    std::vector<FaultCase> cases = xyThatCannotBeOpened("XY file unreadable", Fault::XyUnreadable);
    for (const FaultCase& c : xyReadOnly("XY file read-only", Fault::XyReadOnly))
        cases.push_back(c);
    cases.push_back({"bitmap unreadable", Tool::Skyload, UNIVERSE, UNIVERSE_PBM,
                     Fault::BitmapUnreadable, 0, 1,
                     detectedThen("error opening {pbm} for read.\n")});
    for (const FaultCase& c : cases)
        runCase(c);
}

// An old bitmap replaced keeps what its owner set on it: its ACL and extended attributes
// go with it to the new file, and a file the new one cannot carry them to, another
// user's, is written in place, which keeps them: in a directory anyone may write (before,
// the bitmap became the user's own) and in a sticky one (before, "error writing", as if
// the disk were full). Root keeps the owner by giving it to the new file. A rename the
// system refuses, over a file mounted on the name, falls back to writing in place
// (before, "error writing" too). Before, the ACL and the attribute were lost.
TEST(FaultInjection, BitmapReplacedWithWhatItsOwnerSet)
{
    if (underEmulator())
        GTEST_SKIP() << "owners, ACLs and mounts are Linux's here; the emulator's ReplaceFile "
                        "keeps the old file's attributes";
    if (!haveProgram("setfacl") || !haveProgram("setfattr"))
        GTEST_SKIP() << "setfacl or setfattr is not installed (apt-get install acl attr)";
    {
        TempDir probe;
        std::string file = writeBytes(probe, "probe", {1});
        if (runCommand({"setfacl", "-m", "u:nobody:r", file}).status != 0 ||
            runCommand({"setfattr", "-n", "user.keep", "-v", "1", file}).status != 0)
            GTEST_SKIP() << "the temporary directory's file system has no ACLs or user "
                            "attributes";
    }
    std::vector<FaultCase> cases = {
        {"ACL and extended attribute", Tool::Skydump, UNIVERSE, OLD_PBM,
         Fault::BitmapAclAndAttribute, 0, 0, DETECTED},
        {"another user's, as root", Tool::Skydump, UNIVERSE, OLD_PBM,
         Fault::BitmapOfAnotherUserAsRoot, 0, 0, DETECTED},
    };
    if (geteuid() == 0) {
        cases.push_back({"another user's, in a directory anyone may write", Tool::Skydump, UNIVERSE,
                         OLD_PBM, Fault::BitmapOfAnotherUser, 0, 0, DETECTED});
        cases.push_back({"another user's, in a sticky directory", Tool::Skydump, UNIVERSE, OLD_PBM,
                         Fault::BitmapOfAnotherUserSticky, 0, 0, DETECTED});
        TempDir probe;
        std::string target = writeBytes(probe, "target", {1});
        std::string source = writeBytes(probe, "source", {2});
        if (BoundFile(source, target).unavailable().empty())
            cases.push_back({"a file mounted over it: the rename refused", Tool::Skydump, UNIVERSE,
                             OLD_PBM, Fault::BitmapMountedOver, 0, 0, DETECTED});
    }
    for (const FaultCase& c : cases)
        runCase(c);
    if (geteuid() != 0)
        GTEST_SKIP() << "the cases of another user's bitmap need root, to run as two users";
}

// A name that ends as an image format the tools do not write is refused before anything
// is created, the message naming the formats skydump does write; every other name gets
// P4, as before. Before, "out.jpg" got a P4 and status 0.
TEST(FaultInjection, NameOfAnImageFormatSkydumpDoesNotWrite)
{
    const std::pair<const char*, const char*> refused[] = {
        {"out.jpg", "JPEG"}, {"OUT.JPEG", "JPEG"}, {"out.gif", "GIF"},
        {"out.tif", "TIFF"}, {"out.tiff", "TIFF"}, {"out.webp", "WebP"},
    };
    for (const auto& [name, format] : refused) {
        SCOPED_TRACE(name);
        TempDir dir;
        XyFixture xy = writeXy(dir, "universe.xy", universeLayout());
        std::string pbm = dir.path(name);
        ToolRun run = runTool(Tool::Skydump, {xy.path, pbm});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, bannerOf(Tool::Skydump) +
                               screen(detectedThen("Error: " + pbm + " names a " + format +
                                                   " file, which skydump does not write; give "
                                                   "the bitmap a name ending in .pbm (raw PBM), "
                                                   ".bmp or .png.\n")));
        EXPECT_NE(access(pbm.c_str(), F_OK), 0) << "a file was created";
        EXPECT_EQ(fileBytes(xy.path), xy.bytes);
        EXPECT_EQ(temporaryFiles(dir.root()), std::vector<std::string>{});
    }
    for (const char* name : {"out", "out.pbm", "out.pnm", "out.jpg.pbm", "out.jpgs"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        XyFixture xy = writeXy(dir, "universe.xy", universeLayout());
        ToolRun run = runTool(Tool::Skydump, {xy.path, dir.path(name)});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(fileBytes(dir.path(name)), UNIVERSE_PBM);
    }
}

// A BMP or a PNG of the wrong size is called what it is; a P4's message stays as it
// was. Before, all three were "pbm file".
TEST(FaultInjection, BitmapOfTheWrongSizeNamedByItsFormat)
{
    const Bitmap small = bitmapWith(400, 200, {{10, 199}, {30, 99}});
    const std::pair<const char*, Bytes> bitmaps[] = {
        {"pbm", p4File(small)}, {"bmp", bmpFile(small)}, {"png", pngFile(small)}};
    for (const auto& [format, bytes] : bitmaps) {
        SCOPED_TRACE(format);
        ASSERT_FALSE(bytes.empty());
        TempDir dir;
        XyFixture xy = writeXy(dir, "universe.xy", universeLayout());
        std::string bitmap = writeBytes(dir, std::string("map.") + format, bytes);
        ToolRun run = runTool(Tool::Skyload, {xy.path, bitmap});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, bannerOf(Tool::Skyload) +
                               screen(detectedThen(std::string("Error: ") + format +
                                                   " file is wrong size (expected 400x400, got "
                                                   "400x200)\n")));
        EXPECT_EQ(fileBytes(xy.path), xy.bytes);
    }
}

// skydump out of memory for a PNG names the bitmap's size, whichever of its buffers could
// not be had: the raster's, or the encoder's just below the least address space the run
// needs. Before, the encoder's failure named the size of its buffer (65536 bytes).
TEST(FaultInjection, PngOutOfMemoryNamesTheBitmapsSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
    if (underEmulator())
        GTEST_SKIP() << "the emulator's program is not held to an address-space limit";
    TempDir dir;
    PlanetSpread spread;
    spread.count = 1000;
    spread.dxMin = 1;
    spread.dxMax = 40;
    spread.yMax = 4095;
    XyLayout layout;
    layout.records = randomPlanets(3, spread);
    XyFixture xy = writeXy(dir, "universe.xy", layout);
    std::string p4 = dir.path("map.pbm");
    ASSERT_EQ(runTool(Tool::Skydump, {xy.path, p4}).status, 0);
    Bitmap bitmap;
    ASSERT_TRUE(readP4(fileBytes(p4), bitmap));
    const std::string png = dir.path("map.png");
    const std::string expected =
        bannerOf(Tool::Skydump) +
        screen("1000 planets detected\nError: not enough memory for a bitmap of " +
               std::to_string(bitmap.geometry.rasterSize) + " bytes.\n");
    auto runWithin = [&](int64_t limit) {
        RunOptions options;
        options.memoryLimit = limit;
        return runTool(Tool::Skydump, {xy.path, png}, options);
    };
    // The least limit under which the export succeeds, to 4 KiB.
    int64_t low = int64_t(bitmap.geometry.rasterSize);
    int64_t high = low + (int64_t(1) << 30);
    ASSERT_EQ(runWithin(high).status, 0);
    ASSERT_EQ(unlink(png.c_str()), 0);
    while (high - low > 4096) {
        int64_t middle = low + (high - low) / 2;
        ToolRun run = runWithin(middle);
        (run.status == 0 ? high : low) = middle;
        unlink(png.c_str());
    }
    for (int64_t step = 1; step <= 32; ++step) {
        ToolRun run = runWithin(high - step * 4096);
        SCOPED_TRACE(high - step * 4096);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, expected);
        EXPECT_NE(access(png.c_str(), F_OK), 0) << "a bitmap was left";
    }
    EXPECT_EQ(fileBytes(xy.path), xy.bytes);
}

// skyload given a PNG of 5.2 MB whose image data goes on for 5 GiB after the last row:
// the map is imported, the rest not inflated, and a warning says so; a CRC that does not
// match in the last chunk of that data refuses the file. Before, the 5 GiB were inflated
// (seconds, more under the sanitizers) and nothing was said.
TEST(FaultInjection, PngWithImageDataPastTheLastRow)
{
    const Bitmap universe = bitmapWith(400, 400, {{10, 399}, {30, 299}});
    const Bytes file = pngWithExtraData(universe, (uint64_t(5) << 30) / 258);
    Bytes damaged = file;
    std::vector<PngChunk> chunks;
    ASSERT_TRUE(pngChunks(file, chunks));
    ASSERT_EQ(chunks[chunks.size() - 2].type, "IDAT");
    damaged[chunks[chunks.size() - 2].offset + 9] ^= 0x01;
    const FaultCase cases[] = {
        {"5 GiB of image data after the last row", Tool::Skyload, UNIVERSE, file, Fault::None, 0, 0,
         detectedThen("Warning: png image data goes on after the last row; the rest of it was "
                      "ignored\n2 of 2 star positions updated\n")},
        {"the same, a CRC wrong in its last chunk", Tool::Skyload, UNIVERSE, damaged, Fault::None,
         0, 1,
         detectedThen("Error: png IDAT chunk is damaged: its CRC does not match its content\n")},
    };
    for (const FaultCase& c : cases)
        runCase(c);
}

} // namespace
