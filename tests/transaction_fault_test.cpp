// The write-back's transaction from the outside, as a careful attacker and a careless
// player meet it: what another user plants at the journal's path, what lies there that is
// no journal at all, a real interrupted import followed by a restored copy, another
// universe moved in or another program's edit, a file with other names, a commit that
// cannot rename, a folder that takes no new file, stop signals; and `skyload --undo`
// after bad edits, twice, after a second import, and refused whenever the list is no
// longer what the import wrote. Every run checks its status and its exact output, and
// the XY file's bytes afterwards.
#include "bitmap.h"
#include "journal.h"
#include "png_fixtures.h"
#include "scratch_fs.h"
#include "xy_file.h"
#include "xy_fixtures.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using Bytes = std::vector<uint8_t>;

const uint32_t PLANETS = 40;

// Another user's and a third one's: numbers no account has, so that the tools name
// them by their numbers.
const uid_t PLAYER = 4242;
const uid_t MALLORY = 4343;

XyLayout demoLayout(uint64_t seed = 7)
{
    PlanetSpread spread;
    spread.count = PLANETS;
    XyLayout layout;
    layout.records = randomPlanets(seed, spread);
    return layout;
}

const Bytes UNIVERSE = buildXyFile(demoLayout());
// A copy kept from before (another state of the same universe), and another universe
// of the same layout.
const Bytes BACKUP = buildXyFile(demoLayout(8));
const Bytes OTHER_UNIVERSE = buildXyFile(demoLayout(9));
const uint32_t LIST = planetOffset(demoLayout());
const uint32_t LIST_SIZE = (PLANETS + 1) * RECORD_SIZE;

std::string detected()
{
    return std::to_string(PLANETS) + " planets detected\n";
}

// The universe's map as skydump draws it.
Bitmap universeMap()
{
    XyLayout layout = demoLayout();
    Bitmap map = blankBitmap(800, 800);
    uint32_t column = 0;
    for (uint32_t word : layout.records) {
        PlanetRecord planet = decodePlanet(word);
        column += planet.xDistance;
        setPixel(map, column, 799 - (planet.y - 1000));
    }
    return map;
}

// The map with its first planet one row up: a careful edit.
Bytes movedMap()
{
    Bitmap map = universeMap();
    Pixel first = blackPixels(map).front();
    clearPixel(map, first.column, first.row);
    setPixel(map, first.column, first.row - 1);
    return p4File(map);
}

// The three bad edits players make. A soft brush: a planet drawn as a blob, black in its
// middle, grey around it, lighter grey at its rim, in an 8-bit grey PNG.
Bytes softBrushMap()
{
    Bitmap map = universeMap();
    std::vector<OddPngPixel> blob;
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            int distance = dx * dx + dy * dy;
            if (distance > 9)
                continue;
            uint16_t grey = distance <= 1 ? 0 : distance <= 4 ? 90 : 200;
            blob.push_back({uint32_t(400 + dx), uint32_t(400 + dy), {grey}});
        }
    }
    return pngFile(map, formOf(0, 8), blob);
}

Bytes erasedPlanetMap()
{
    Bitmap map = universeMap();
    Pixel first = blackPixels(map).front();
    clearPixel(map, first.column, first.row);
    return p4File(map);
}

Bytes allBlackMap()
{
    Bitmap map = blankBitmap(800, 800);
    std::fill(map.raster.begin(), map.raster.end(), 0xFF);
    return p4File(map);
}

// A folder with the universe and a map; the XY file as `xy`.
struct Files {
    TempDir dir;
    std::string xy = dir.path("universe.xy");
    std::string map = dir.path("map.pbm");
    std::string journal = xy + JOURNAL_SUFFIX;
    std::string undoRecord = xy + UNDO_SUFFIX;
    std::string stale = xy + STALE_SUFFIX;
    explicit Files(const Bytes& universe = UNIVERSE, const Bytes& map = movedMap())
    {
        EXPECT_TRUE(writeFileBytes(xy, universe));
        EXPECT_TRUE(writeFileBytes(this->map, map));
    }
};

// The names the Windows programs give the side files: that of the XY file as the system
// knows it, plus the suffix.
std::string sideName(const std::string& xy, const char* suffix)
{
    return windowsPath(xy) + suffix;
}

ToolRun load(const Files& f, const RunOptions& options = {})
{
    return runTool(Tool::Skyload, {f.xy, f.map}, options);
}

ToolRun dump(const Files& f, const RunOptions& options = {})
{
    return runTool(Tool::Skydump, {f.xy, f.dir.path("out.pbm")}, options);
}

ToolRun undo(const Files& f, const RunOptions& options = {})
{
    return runTool(Tool::Skyload, {"--undo", f.xy}, options);
}

bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void expectRun(const ToolRun& run, int status, Tool tool, const std::string& out,
               const std::string& what)
{
    EXPECT_EQ(run.status, status) << what;
    EXPECT_EQ(run.out, bannerOf(tool) + screen(out)) << what;
    EXPECT_EQ(run.err, "") << what;
}

std::string undone(const std::string& xy)
{
    return "Undone: the planet list of " + xy +
           " is back as it was before skyload's last change to it; the same command again "
           "takes this back\n";
}

// The universe as an import of `map` leaves it, from a roomy run of the same programs.
Bytes importedWith(const Bytes& map, std::string* out = nullptr)
{
    Files f(UNIVERSE, map);
    ToolRun run = load(f);
    EXPECT_EQ(run.status, 0) << run.out;
    if (out != nullptr)
        *out = run.out;
    return fileBytes(f.xy);
}

// ---------------------------------------------------------------------------------
// skyload --undo

struct BadEdit {
    const char* name;
    Bytes map;
    const char* warning; // a line the import must print
};

std::vector<BadEdit> badEdits()
{
    return {
        {"a planet drawn with a soft brush (PNG)", softBrushMap(),
         "Warning: too many stars in bitmap, some ignored.\n"},
        {"a planet erased", erasedPlanetMap(),
         "Warning: too few stars in bitmap, game may error.\n"},
        {"the whole map black", allBlackMap(),
         "Warning: too many stars in bitmap, some ignored.\n"},
    };
}

// Each bad edit is imported, as it always was, with its warning and a line that says how
// to undo it; --undo gives back the file byte for byte, and --undo again the import's.
TEST(Undo, BadEditsAreImportedThenUndoneAndRedone)
{
    for (const BadEdit& edit : badEdits()) {
        Files f(UNIVERSE, edit.map);
        ToolRun imported = load(f);
        EXPECT_EQ(imported.status, 0) << edit.name;
        EXPECT_NE(imported.out.find(screen(edit.warning)), std::string::npos) << edit.name;
        std::string hint = screen(undoHint(f.xy));
        ASSERT_GE(imported.out.size(), hint.size());
        EXPECT_EQ(imported.out.substr(imported.out.size() - hint.size()), hint) << edit.name;
        Bytes after = fileBytes(f.xy);
        EXPECT_NE(after, UNIVERSE) << edit.name;

        expectRun(undo(f), 0, Tool::Skyload, detected() + undone(f.xy), edit.name);
        EXPECT_EQ(fileBytes(f.xy), UNIVERSE) << edit.name;
        expectRun(undo(f), 0, Tool::Skyload, detected() + undone(f.xy), edit.name);
        EXPECT_EQ(fileBytes(f.xy), after) << edit.name;
        EXPECT_FALSE(exists(f.journal)) << edit.name;
    }
}

// A careful edit gives no hint; after a second import, --undo undoes the second only.
TEST(Undo, UndoesTheLastImportOnly)
{
    Files f;
    ToolRun first = load(f);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out.find("To undo"), std::string::npos) << "a careful edit gets no hint";
    Bytes afterFirst = fileBytes(f.xy);
    ASSERT_TRUE(writeFileBytes(f.map, allBlackMap()));
    EXPECT_EQ(load(f).status, 0);
    EXPECT_NE(fileBytes(f.xy), afterFirst);
    expectRun(undo(f), 0, Tool::Skyload, detected() + undone(f.xy), "undo");
    EXPECT_EQ(fileBytes(f.xy), afterFirst);
}

// What refuses an undo: nothing to undo, a list that is no longer what the import wrote,
// a record that is not this file's, or not one that may be trusted. The XY file stays
// as it was each time.
TEST(Undo, RefusedWhenTheRecordDoesNotFitTheList)
{
    struct Case {
        const char* name;
        std::function<void(Files&)> after; // done after an import of the moved map
        std::string message;               // "{xy}", "{undo}" for the paths
        bool onlyAsRoot = false;
    };
    const std::string changed = "Error: the planet list of {xy} is no longer what the last import "
                                "wrote (it was changed since: another program, a copy put back, "
                                "or an edit); nothing was written\n";
    const std::string untrusted = "Error: {undo}, owned by ";
    auto reason = [&](const std::string& owner, const std::string& why) {
        return untrusted + owner + ", is not an undo record of {xy} that can be trusted (" + why +
               "); nothing was written\n";
    };
    const std::vector<Case> cases = {
        {"no record", [](Files& f) { std::filesystem::remove(f.undoRecord); },
         "Error: there is no import of {xy} to undo (no undo record {undo}); nothing was "
         "written\n"},
        {"another program changed a record",
         [](Files& f) {
             Bytes bytes = fileBytes(f.xy);
             storeLe32(bytes.data() + LIST + 8, planetWord(3, 1234, 77));
             int fd = open(f.xy.c_str(), O_WRONLY);
             EXPECT_EQ(pwrite(fd, bytes.data() + LIST + 8, 4, LIST + 8), 4);
             close(fd);
         },
         changed},
        {"a backup copied over it", [](Files& f) { EXPECT_TRUE(writeFileBytes(f.xy, BACKUP)); },
         changed},
        {"another universe moved in",
         [](Files& f) {
             std::string other = f.dir.path("other.xy");
             EXPECT_TRUE(writeFileBytes(other, OTHER_UNIVERSE));
             EXPECT_EQ(rename(other.c_str(), f.xy.c_str()), 0);
         },
         reason(toolsUserName(), "it was written for another file")},
        {"another file's record",
         [](Files& f) {
             Files other;
             EXPECT_EQ(load(other).status, 0);
             std::filesystem::copy_file(other.undoRecord, f.undoRecord,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         reason(toolsUserName(), "it was written for another file")},
        {"a directory",
         [](Files& f) {
             std::filesystem::remove(f.undoRecord);
             std::filesystem::create_directory(f.undoRecord);
         },
         reason(toolsUserName(), "it is a directory")},
        {"a symbolic link to a record",
         [](Files& f) {
             std::string real = f.dir.path("record");
             std::filesystem::rename(f.undoRecord, real);
             std::filesystem::create_symlink(real, f.undoRecord);
         },
         reason(toolsUserName(), "it is a symbolic link")},
        {"another user's",
         [](Files& f) { EXPECT_EQ(chown(f.undoRecord.c_str(), MALLORY, MALLORY), 0); },
         reason("uid " + std::to_string(MALLORY), "it belongs to another user"), true},
        {"writable by others", [](Files& f) { EXPECT_EQ(chmod(f.undoRecord.c_str(), 0666), 0); },
         reason(toolsUserName(), "other users may write it")},
    };
    for (const Case& c : cases) {
        if (c.onlyAsRoot && (geteuid() != 0 || underEmulator()))
            continue;
        // A mode the Windows programs do not see; a link the emulator follows.
        if (underEmulator() &&
            (std::string(c.name).find("writable by others") != std::string::npos ||
             std::string(c.name).find("symbolic link") != std::string::npos))
            continue;
        Files f;
        ASSERT_EQ(load(f).status, 0) << c.name;
        c.after(f);
        Bytes before = fileBytes(f.xy);
        std::string message = c.message;
        for (const auto& [key, value] :
             {std::pair{std::string("{xy}"), f.xy},
              std::pair{std::string("{undo}"), sideName(f.xy, UNDO_SUFFIX)}})
            for (size_t at = message.find(key); at != std::string::npos;
                 at = message.find(key, at + value.size()))
                message.replace(at, key.size(), value);
        expectRun(undo(f), 1, Tool::Skyload, detected() + message, c.name);
        EXPECT_EQ(fileBytes(f.xy), before) << c.name;
    }
}

// `--undo` takes one file and nothing else; otherwise the usage, as ever.
TEST(Undo, TakesExactlyOneFile)
{
    Files f;
    std::string usage = screen(invokedName(Tool::Skyload) + " <filename.xy> <filename.pbm>\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--undo"}, {"--undo", f.xy, f.map}}) {
        ToolRun run = runTool(Tool::Skyload, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, bannerOf(Tool::Skyload) + usage);
    }
    EXPECT_EQ(fileBytes(f.xy), UNIVERSE);
}

// ---------------------------------------------------------------------------------
// The journal

// `options` for a run under strace: the sanitizers' leak check cannot run under ptrace
// at a normal exit, and would fail it.
RunOptions withoutLeakCheck(RunOptions options)
{
#if defined(__SANITIZE_ADDRESS__)
    options.wrapper.insert(options.wrapper.end(), {"env", "ASAN_OPTIONS=detect_leaks=0"});
#endif
    return options;
}

// An import of the moved map killed as it flushes the new list, the copy into the file
// done: its journal is left, and the file holds the new list.
bool killedImport(const Files& f)
{
    RunOptions options;
    options.wrapper = {
        "strace", "-o", "/dev/null", "-e", "trace=msync", "-e", "inject=msync:signal=9:when=1"};
    ToolRun run = load(f, withoutLeakCheck(options));
    EXPECT_EQ(run.status, 128 + SIGKILL) << run.out;
    EXPECT_TRUE(exists(f.journal));
    return run.status == 128 + SIGKILL;
}

bool canKillImports(std::string& why)
{
    if (underEmulator())
        why = "strace cannot stop the emulator's program at its flush";
    else if (!haveProgram("strace"))
        why = "strace is not installed (apt-get install strace)";
    return why.empty();
}

std::string untrustedJournal(const std::string& xy, const std::string& owner,
                             const std::string& reason, Tool tool)
{
    std::string line = std::string(tool == Tool::Skyload ? "Error: " : "Warning: ") +
                       sideName(xy, JOURNAL_SUFFIX) + ", owned by " + owner +
                       ", is not a journal of " + xy + " that can be trusted (" + reason + "); ";
    return line + (tool == Tool::Skyload
                       ? "nothing was written. Move it away and run again, or, if you cannot, "
                         "move " +
                             xy + " to a folder of your own\n"
                       : "it was left alone, and " + xy + " is read as it stands\n");
}

// After a real interrupted import, the player puts a copy back, moves another universe
// in, or another program writes its list: the journal never undoes that. Before, skydump
// put the journal's list back over each of them with status 0.
TEST(Journal, NeverUndoesWhatCameAfterTheCrash)
{
    std::string why;
    if (!canKillImports(why))
        GTEST_SKIP() << why;
    const std::string setAside = "Warning: the journal {journal} of an interrupted import no "
                                 "longer fits {xy}, which was changed since (a copy put back, "
                                 "another file moved in, or another program's edit); it was not "
                                 "applied, and was set aside as {stale}\n";
    struct Case {
        const char* name;
        std::function<void(const Files&)> change;
        std::string said;  // by skydump, before the planet count
        bool journalStays; // left alone
    };
    const std::vector<Case> cases = {
        {"the copy from before the import put back",
         [](const Files& f) { EXPECT_TRUE(writeFileBytes(f.xy, UNIVERSE)); }, "", false},
        {"an older copy put back",
         [](const Files& f) { EXPECT_TRUE(writeFileBytes(f.xy, BACKUP)); }, setAside, false},
        {"another universe moved in",
         [](const Files& f) {
             std::string other = f.dir.path("other.xy");
             EXPECT_TRUE(writeFileBytes(other, OTHER_UNIVERSE));
             EXPECT_EQ(rename(other.c_str(), f.xy.c_str()), 0);
         },
         "{untrusted}", true},
        {"another program's list written in place",
         [](const Files& f) {
             int fd = open(f.xy.c_str(), O_WRONLY);
             EXPECT_EQ(pwrite(fd, OTHER_UNIVERSE.data() + LIST, LIST_SIZE, LIST),
                       ssize_t(LIST_SIZE));
             close(fd);
         },
         setAside, false},
    };
    for (const Case& c : cases) {
        Files f;
        ASSERT_TRUE(killedImport(f)) << c.name;
        c.change(f);
        Bytes put = fileBytes(f.xy);
        std::string said = c.said;
        for (const auto& [key, value] :
             {std::pair{std::string("{journal}"), f.journal}, std::pair{std::string("{xy}"), f.xy},
              std::pair{std::string("{stale}"), f.stale},
              std::pair{std::string("{untrusted}"),
                        untrustedJournal(f.xy, toolsUserName(), "it was written for another file",
                                         Tool::Skydump)}})
            for (size_t at = said.find(key); at != std::string::npos;
                 at = said.find(key, at + value.size()))
                said.replace(at, key.size(), value);
        expectRun(dump(f), 0, Tool::Skydump, said + detected(), c.name);
        EXPECT_EQ(fileBytes(f.xy), put) << c.name << ": the player's file was changed";
        EXPECT_EQ(exists(f.journal), c.journalStays) << c.name;
        if (c.journalStays) {
            // skyload will not write past a journal it may not trust.
            ToolRun loaded = load(f);
            EXPECT_EQ(loaded.status, 1) << c.name;
            EXPECT_EQ(loaded.out, bannerOf(Tool::Skyload) +
                                      screen(untrustedJournal(f.xy, toolsUserName(),
                                                              "it was written for another file",
                                                              Tool::Skyload)))
                << c.name;
            EXPECT_EQ(fileBytes(f.xy), put) << c.name;
        }
    }
}

// A real interrupted import is put back by the next run, its journal readable by its
// owner alone; the undo record of a completed one too.
TEST(Journal, PutBackAfterARealCrashAndPrivateToItsOwner)
{
    std::string why;
    if (!canKillImports(why))
        GTEST_SKIP() << why;
    Files f;
    ASSERT_EQ(chmod(f.xy.c_str(), 0640), 0);
    ASSERT_TRUE(killedImport(f));
    struct stat info;
    ASSERT_EQ(stat(f.journal.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the journal of a 0640 file";
    expectRun(dump(f), 0, Tool::Skydump,
              "Warning: the planet records of " + f.xy +
                  " were put back as they were before an interrupted import\n" + detected(),
              "after the crash");
    EXPECT_EQ(fileBytes(f.xy), UNIVERSE);
    EXPECT_FALSE(exists(f.journal));
    EXPECT_EQ(load(f).status, 0);
    ASSERT_EQ(stat(f.undoRecord.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the undo record of a 0640 file";
}

// The earlier release's journal (old bytes only), as an import interrupted under it left
// it: put back, as the checks that need no new bytes allow.
TEST(Journal, TheEarlierReleasesJournalIsPutBack)
{
    Files f;
    Bytes after = importedWith(movedMap());
    // Its first record rewritten, the rest still old: torn.
    Bytes torn = UNIVERSE;
    std::copy(after.begin() + LIST, after.begin() + LIST + 4, torn.begin() + LIST);
    ASSERT_TRUE(writeFileBytes(f.xy, torn));
    Bytes journal = earlierReleaseJournal(UNIVERSE, LIST, PLANETS * RECORD_SIZE);
    ASSERT_TRUE(writeFileBytes(f.journal, journal));
    expectRun(dump(f), 0, Tool::Skydump,
              "Warning: the planet records of " + f.xy +
                  " were put back as they were before an interrupted import\n" + detected(),
              "earlier release");
    EXPECT_EQ(fileBytes(f.xy), UNIVERSE);
    EXPECT_FALSE(exists(f.journal));
}

// What lies at the journal's path and is no journal: never read past its look, never
// applied nor removed; skydump reads the file as it stands, skyload refuses. Before, a
// FIFO hung skydump for ever, holding the lock; a directory got advice to free disk space;
// a 3 GB sparse file was read whole twice.
TEST(Journal, WhatIsNoJournalIsLeftAlone)
{
    struct Case {
        const char* name;
        std::function<void(const Files&)> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const Files& f) { EXPECT_EQ(mkfifo(f.journal.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a directory", [](const Files& f) { EXPECT_EQ(mkdir(f.journal.c_str(), 0700), 0); },
         "it is a directory"},
        {"a symbolic link to the XY file",
         [](const Files& f) { EXPECT_EQ(symlink(f.xy.c_str(), f.journal.c_str()), 0); },
         "it is a symbolic link"},
        {"a 3 GB sparse file",
         [](const Files& f) {
             int fd = open(f.journal.c_str(), O_WRONLY | O_CREAT, 0600);
             EXPECT_EQ(ftruncate(fd, off_t(3) << 30), 0);
             close(fd);
         },
         "its size is not a journal's of this file"},
        {"a file of random bytes",
         [](const Files& f) { EXPECT_TRUE(writeFileBytes(f.journal, Bytes(300, 0x5A))); },
         "it is not a journal"},
    };
    for (const Case& c : cases) {
        for (Tool tool : {Tool::Skydump, Tool::Skyload}) {
            // The emulator follows a link where Windows would see a reparse point, and has
            // no FIFOs of Windows' own.
            if (underEmulator() && (std::string(c.name) == "a FIFO" ||
                                    std::string(c.name).find("symbolic link") != std::string::npos))
                continue;
            Files f;
            c.make(f);
            ToolRun run = tool == Tool::Skydump ? dump(f) : load(f);
            std::string line = untrustedJournal(f.xy, toolsUserName(), c.reason, tool);
            expectRun(run, tool == Tool::Skydump ? 0 : 1, tool,
                      tool == Tool::Skydump ? line + detected() : line,
                      std::string(c.name) + (tool == Tool::Skydump ? ", skydump" : ", skyload"));
            EXPECT_EQ(fileBytes(f.xy), UNIVERSE) << c.name;
            EXPECT_TRUE(exists(f.journal)) << c.name << ": removed";
        }
    }
}

// Writes `bytes` as `path`, owned by `uid`, with `mode`.
void writeOwned(const std::string& path, const Bytes& bytes, uid_t uid, mode_t mode)
{
    ASSERT_TRUE(writeFileBytes(path, bytes));
    ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A journal planted by another user in a shared (sticky) folder, who can read the XY
// file or only stat it: one that would overwrite the whole file, and one whose new bytes
// are the file's list, so that only the owner and mode checks stand in its way. The
// player's skydump warns and exports the file as it stands; skyload refuses and says to
// move the XY file to a folder of the player's own. Before, the planted bytes were
// written over the whole file on every run.
TEST(Journal, PlantedByAnotherUserIsNeverApplied)
{
    if (underEmulator())
        GTEST_SKIP() << "the emulator's program is not started as another user";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make files of two other users";
    struct Case {
        const char* name;
        bool wholeFile; // its range the whole file, else the list with the file's as new
        uid_t owner;
        mode_t mode;
        const char* reason;
    };
    const Case cases[] = {
        {"another user's, over the whole file", true, MALLORY, 0644, "it belongs to another user"},
        {"another user's, the current list as its new bytes", false, MALLORY, 0644,
         "it belongs to another user"},
        {"the player's own, writable by others", false, PLAYER, 0666, "other users may write it"},
    };
    for (const Case& c : cases) {
        for (Tool tool : {Tool::Skydump, Tool::Skyload}) {
            Files f;
            ASSERT_EQ(chmod(f.dir.root().c_str(), 01777), 0);
            writeOwned(f.xy, UNIVERSE, PLAYER, 0600);
            writeOwned(f.map, movedMap(), PLAYER, 0644);
            Bytes evil(UNIVERSE.size(), 'M');
            std::copy_n("MALLORY WAS HERE", 16, evil.begin());
            Bytes moved = UNIVERSE;
            storeLe32(moved.data() + LIST, planetWord(1000, 4000, 0));
            Bytes journal = c.wholeFile ? journalBetween(UNIVERSE, evil, 0, UNIVERSE.size())
                                        : journalBetween(moved, UNIVERSE, LIST, LIST_SIZE);
            // Its identity is the XY file's: anyone may learn it with stat.
            writeOwned(f.journal, withIdentityOf(f.xy, journal), c.owner, c.mode);
            Bytes planted = fileBytes(f.journal);
            RunOptions options;
            options.uid = PLAYER;
            ToolRun run = tool == Tool::Skydump ? dump(f, options) : load(f, options);
            std::string owner = "uid " + std::to_string(c.owner);
            std::string line = untrustedJournal(f.xy, owner, c.reason, tool);
            expectRun(run, tool == Tool::Skydump ? 0 : 1, tool,
                      tool == Tool::Skydump ? line + detected() : line,
                      std::string(c.name) + (tool == Tool::Skydump ? ", skydump" : ", skyload"));
            EXPECT_EQ(fileBytes(f.xy), UNIVERSE) << c.name;
            EXPECT_EQ(fileBytes(f.journal), planted) << c.name;
        }
    }
}

// A file with other names (hard links) is not imported into: a journal beside one name is
// not seen through another. Nor is a file bind-mounted over a name of its own.
TEST(Journal, AFileWithOtherNamesIsNotImportedInto)
{
    Files f;
    ASSERT_EQ(link(f.xy.c_str(), f.dir.path("other-name.xy").c_str()), 0);
    expectRun(load(f), 1, Tool::Skyload,
              "Error: " + f.xy +
                  " has 2 names (hard links), and the journal that keeps an import safe could "
                  "not be found through the other names; nothing was written. Give it one name: "
                  "copy it, and move the copy over it\n",
              "hard link");
    EXPECT_EQ(fileBytes(f.xy), UNIVERSE);
    expectRun(dump(f), 0, Tool::Skydump, detected(), "skydump reads it all the same");
    // The way out the message gives.
    std::string copy = f.dir.path("copy.xy");
    std::filesystem::copy_file(f.xy, copy);
    ASSERT_EQ(rename(copy.c_str(), f.xy.c_str()), 0);
    EXPECT_EQ(load(f).status, 0);

    if (underEmulator() || geteuid() != 0)
        return;
    Files bound;
    std::string view = bound.dir.path("view.xy");
    ASSERT_TRUE(writeFileBytes(view, {}));
    if (mount(bound.xy.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        std::filesystem::remove(view);
        GTEST_SKIP() << "a file cannot be bind-mounted here";
    }
    ToolRun run = runTool(Tool::Skyload, {view, bound.map});
    umount(view.c_str());
    std::filesystem::remove(view);
    expectRun(run, 1, Tool::Skyload,
              "Error: " + view +
                  " is mounted over a name of its own, and the journal that keeps an import "
                  "safe could not be found through its other name; nothing was written. Import "
                  "it through the name it has where it is stored\n",
              "bind mount");
    EXPECT_EQ(fileBytes(bound.xy), UNIVERSE);
}

// The commit renames the journal to the undo record. Where that fails, the journal goes
// (removed, or else emptied, which the next run removes quietly) and the import stands,
// with a warning that it cannot be undone; where even that fails, the old list goes
// back and the run fails. Before, a removal that failed after the write left the new
// records and a journal that the next run rolled back, with status 1.
TEST(Journal, ACommitThatCannotRenameNeverLeavesAJournalToApply)
{
    if (underEmulator())
        GTEST_SKIP() << "strace cannot fail the emulator's calls";
    if (!haveProgram("strace"))
        GTEST_SKIP() << "strace is not installed (apt-get install strace)";
    std::string importOut;
    const Bytes after = importedWith(movedMap(), &importOut);
    struct Case {
        const char* name;
        const char* failing; // the calls strace fails with EACCES
        int status;
        bool written;
        bool emptyJournalLeft;
    };
    const Case cases[] = {
        {"the rename", "rename,renameat", 0, true, false},
        {"the rename and the removal", "rename,renameat,unlink,unlinkat", 0, true, true},
        {"the rename, the removal and the emptying", "rename,renameat,unlink,unlinkat,ftruncate", 1,
         false, false},
    };
    for (const Case& c : cases) {
        Files f;
        RunOptions options;
        options.wrapper = {"strace",    "-f", "-o",
                           "/dev/null", "-e", std::string("inject=") + c.failing + ":error=EACCES"};
        ToolRun run = load(f, withoutLeakCheck(options));
        std::string expected = c.written
                                   ? importOut.substr(bannerOf(Tool::Skyload).size()) +
                                         screen("Warning: the undo record " + f.undoRecord +
                                                " could not be kept: this change cannot be "
                                                "undone\n")
                                   : screen(detected() + "Error: the import into " + f.xy +
                                            " could not be completed: its journal " + f.journal +
                                            " could be neither renamed, removed nor emptied. "
                                            "The old planet records were put back; nothing "
                                            "was changed\n");
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, bannerOf(Tool::Skyload) + expected) << c.name;
        EXPECT_EQ(fileBytes(f.xy), c.written ? after : UNIVERSE) << c.name;
        EXPECT_FALSE(exists(f.undoRecord)) << c.name;
        // Whatever is left at the journal's path, the next run leaves the file as the
        // status said, and removes it quietly.
        if (c.emptyJournalLeft) {
            EXPECT_TRUE(exists(f.journal) && fileBytes(f.journal).empty()) << c.name;
        }
        expectRun(dump(f), 0, Tool::Skydump, detected(), c.name);
        EXPECT_EQ(fileBytes(f.xy), c.written ? after : UNIVERSE) << c.name;
        EXPECT_FALSE(exists(f.journal)) << c.name;
    }
}

// An ordinary user in a folder that takes no new file: the journal cannot be made, so
// nothing is written, and nothing says "updated". Before, the summary came first.
TEST(Journal, AFolderThatTakesNoNewFileRefusesTheImport)
{
    if (underEmulator())
        GTEST_SKIP() << "the emulator's program is not started as another user";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as an ordinary user";
    Files f;
    writeOwned(f.xy, UNIVERSE, PLAYER, 0644);
    ASSERT_EQ(chmod(f.dir.root().c_str(), 0555), 0);
    RunOptions options;
    options.uid = PLAYER;
    ToolRun run = load(f, options);
    ASSERT_EQ(chmod(f.dir.root().c_str(), 0755), 0);
    expectRun(run, 1, Tool::Skyload,
              detected() + "Error: the journal " + f.journal +
                  ", which keeps the old planet records while they are rewritten, could not be "
                  "written; nothing was written to " +
                  f.xy + "\n",
              "read-only folder");
    EXPECT_EQ(fileBytes(f.xy), UNIVERSE);
}

// Whether process `pid` catches `signal`, as /proc says; true too once it has ended, when
// there is nothing to wait for.
bool catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool alive = false;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0)
            alive = line.find("zombie") == std::string::npos;
        if (line.rfind("SigCgt:", 0) == 0) {
            uint64_t caught = std::stoull(line.substr(7), nullptr, 16);
            return !alive || (caught >> (signal - 1) & 1) != 0;
        }
    }
    return true;
}

// SIGINT, SIGTERM and SIGHUP at random instants of both tools, on a universe large enough
// to be caught at work: a run that ends by the signal says so on standard error and left
// the XY file (and an old bitmap) as it was; one that ends with 0 did all its work and
// says nothing there. Before, an interrupted run said nothing at all.
TEST(Journal, AnInterruptedRunSaysSo)
{
    if (underEmulator())
        GTEST_SKIP() << "a Linux signal to the emulator is not a Windows program's Ctrl+C";
    PlanetSpread spread;
    spread.count = 200000;
    spread.width = 1600;
    spread.yMax = 1798;
    XyLayout layout;
    layout.records = randomPlanets(3, spread);
    const Bytes big = buildXyFile(layout);
    TempDir dir;
    std::string xy = dir.path("big.xy");
    std::string map = dir.path("big.pbm");
    ASSERT_TRUE(writeFileBytes(xy, big));
    ASSERT_EQ(runTool(Tool::Skydump, {xy, map}).status, 0);
    const Bytes drawn = fileBytes(map);
    ToolRun whole = runTool(Tool::Skyload, {xy, map});
    ASSERT_EQ(whole.status, 0);
    const Bytes imported = fileBytes(xy);
    std::mt19937_64 random(11);
    for (size_t round = 0; round < 12; ++round) {
        int signal = std::array<int, 3>{SIGINT, SIGTERM, SIGHUP}[round % 3];
        Tool tool = round % 2 == 0 ? Tool::Skyload : Tool::Skydump;
        ASSERT_TRUE(writeFileBytes(xy, big));
        std::string out = dir.path("out.pbm");
        std::filesystem::remove(out);
        std::atomic<int> pid{0};
        RunOptions options;
        options.started = &pid;
        std::thread stopper([&] {
            while (pid.load() == 0)
                std::this_thread::yield();
            // From the moment the run catches the signal: before, it has not begun its
            // work, and a signal ends it as it ends any program.
            while (!catches(pid.load(), signal))
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
            kill(pid.load(), signal);
        });
        ToolRun run = runTool(tool, {xy, tool == Tool::Skyload ? map : out}, options);
        stopper.join();
        SCOPED_TRACE(std::string(tool == Tool::Skyload ? "skyload" : "skydump") + ", signal " +
                     std::to_string(signal));
        if (run.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(fileBytes(xy), tool == Tool::Skyload ? imported : big);
            continue;
        }
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(fileBytes(xy), big);
        EXPECT_EQ(run.err, tool == Tool::Skyload
                               ? "Interrupted: nothing was written to " + xy + ".\n"
                               : "Interrupted: no complete bitmap was written to " + out + ".\n");
        EXPECT_FALSE(exists(xy + JOURNAL_SUFFIX));
    }
    (void)drawn;
}

} // namespace
