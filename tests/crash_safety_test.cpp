// The write-back under force: imports of a universe of 100,000 planets whose map moved up
// one row, so that every record changes, stopped by SIGKILL or by a stop signal at random
// instants and at the moment the planet list is first seen changing on the disk; and
// pairs of imports of two different edits started together. After one further skydump
// every XY file must be wholly old or wholly new, never a mix; a run stopped by a signal
// must end with the status that says which; and a pair must leave one edit, or one after
// the other, never an interleaving.
//
// SKY_KILL_ROUNDS sets the rounds of each way of stopping (default 10), SKY_PAIR_ROUNDS
// the pairs (default 5), SKY_CRASH_SEED the first seed (default 1); each test prints the
// count of each outcome:
//   SKY_KILL_ROUNDS=1000 SKY_PAIR_ROUNDS=200 build/tests/crash_safety_test
#include "bitmap.h"
#include "journal.h"
#include "xy_file.h"
#include "xy_fixtures.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

uint64_t envNumber(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

const uint32_t PLANETS = 100000;

// The universe, its two edits and what a whole import of each leaves, made once.
struct Universe {
    TempDir dir;
    Bytes old; // 100,000 planets in 800 x 800 pixels, none on the top row
    uint32_t first = 0;
    Bytes newA;  // after the import of A: every planet one row up
    Bytes newB;  // after the import of B: the stars of the left half only, in place
    Bytes newAB; // A, then B
    std::string mapA;
    std::string mapB;
    Clock::duration importTime{}; // a whole import of A, the longest of three
};

// Runs `tool` on `xy` and `pbm`, expecting it to complete.
void runWhole(Tool tool, const std::string& xy, const std::string& pbm)
{
    ToolRun run = runTool(tool, {xy, pbm});
    ASSERT_EQ(run.status, 0) << run.out;
}

Bytes importedInto(const Universe& u, const Bytes& from, const std::string& map)
{
    std::string xy = u.dir.path("reference.xy");
    EXPECT_TRUE(writeFileBytes(xy, from));
    runWhole(Tool::Skyload, xy, map);
    return fileBytes(xy);
}

const Universe& universe()
{
    static Universe* made = [] {
        auto* u = new Universe;
        PlanetSpread spread;
        spread.count = PLANETS;
        spread.width = 800;
        spread.yMax = 1798; // a row free at the top, for the move up
        XyLayout layout;
        layout.records = randomPlanets(envNumber("SKY_CRASH_SEED", 1), spread);
        u->old = buildXyFile(layout);
        u->first = planetOffset(layout);
        std::string xy = u->dir.path("universe.xy");
        std::string map = u->dir.path("map.pbm");
        EXPECT_TRUE(writeFileBytes(xy, u->old));
        runWhole(Tool::Skydump, xy, map);
        Bitmap drawn;
        EXPECT_TRUE(readP4(fileBytes(map), drawn));
        Bitmap up = blankBitmap(drawn.geometry.width, drawn.geometry.height);
        Bitmap left = up;
        for (const Pixel& pixel : blackPixels(drawn)) {
            EXPECT_GT(pixel.row, 0u);
            setPixel(up, pixel.column, pixel.row - 1);
            if (pixel.column < drawn.geometry.width / 2)
                setPixel(left, pixel.column, pixel.row);
        }
        u->mapA = writeBytes(u->dir, "up.pbm", p4File(up));
        u->mapB = writeBytes(u->dir, "left.pbm", p4File(left));
        u->newA = importedInto(*u, u->old, u->mapA);
        u->newB = importedInto(*u, u->old, u->mapB);
        u->newAB = importedInto(*u, u->newA, u->mapB);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(writeFileBytes(xy, u->old));
            Clock::time_point start = Clock::now();
            runWhole(Tool::Skyload, xy, u->mapA);
            u->importTime = std::max(u->importTime, Clock::now() - start);
        }
        return u;
    }();
    return *made;
}

// The records of `bytes` that hold `now`'s words rather than `old`'s.
uint32_t recordsLike(const Bytes& bytes, const Bytes& now, const Bytes& old, uint32_t first)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < PLANETS; ++i) {
        size_t at = first + size_t(i) * RECORD_SIZE;
        bool isNew = std::equal(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + 4),
                                now.begin() + ptrdiff_t(at));
        bool isOld = std::equal(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + 4),
                                old.begin() + ptrdiff_t(at));
        count += isNew && !isOld ? 1 : 0;
    }
    return count;
}

// "old", "new" or "mixed" for an XY file after an import of A was stopped.
std::string stateOf(const Universe& u, const Bytes& bytes)
{
    if (bytes == u.old)
        return "old";
    if (bytes == u.newA)
        return "new";
    return "mixed";
}

// Starts `tool` on `args` with its output discarded; its process id.
pid_t start(Tool tool, const std::vector<std::string>& args)
{
    std::vector<std::string> argv;
    const char* emulator = std::getenv("SKY_EMULATOR");
    if (underEmulator() && emulator != nullptr)
        argv.push_back(emulator);
    argv.push_back(toolPath(tool));
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t child = fork();
    if (child == 0) {
        int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, 0);
        dup2(nothing, 1);
        dup2(nothing, 2);
        // As a shell starts it: the stop signals at their default action.
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            std::signal(signal, SIG_DFL);
        std::vector<char*> raw;
        for (std::string& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    return child;
}

// The exit status as a shell shows it: 128 + N after a death by signal N.
int statusOf(int wstatus)
{
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
}

// When the stop comes.
enum class Moment {
    Random,       // at a random instant of a whole import's time
    ListChanging, // as soon as the first record is seen changed on the disk
};

// Waits for the moment, then sends `signal` to `pid` (unless it has ended); the exit
// status. `seen` says whether the moment came while the run was alive.
int stopAt(Moment moment, pid_t pid, int signal, const std::string& xy, uint32_t first,
           const Bytes& old, std::mt19937_64& random, bool& seen)
{
    int wstatus = 0;
    seen = false;
    if (moment == Moment::Random) {
        auto span =
            std::chrono::duration_cast<std::chrono::microseconds>(universe().importTime * 12 / 10);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % uint64_t(span.count())));
        seen = waitpid(pid, &wstatus, WNOHANG) == 0;
    } else {
        int fd = open(xy.c_str(), O_RDONLY);
        uint8_t word[RECORD_SIZE];
        while (waitpid(pid, &wstatus, WNOHANG) == 0) {
            if (pread(fd, word, sizeof word, first) == ssize_t(sizeof word) &&
                !std::equal(word, word + sizeof word, old.begin() + first)) {
                seen = true;
                break;
            }
        }
        close(fd);
    }
    if (seen) {
        kill(pid, signal);
        waitpid(pid, &wstatus, 0);
    }
    return statusOf(wstatus);
}

enum class JournalState { None, Complete, Other };

// What lies at the journal's path: a journal appears there whole (it is written under a
// temporary name first), so anything else there is not one the tools made.
JournalState journalState(const std::string& xy)
{
    Bytes journal;
    if (!readFileBytes(xy + JOURNAL_SUFFIX, journal))
        return JournalState::None;
    uint64_t offset = 0;
    uint64_t size = 0;
    bool whole = journalRange(ByteView{journal.data(), uint32_t(journal.size())}, offset, size) &&
                 journal.size() == JOURNAL_HEAD_SIZE + 2 * size + JOURNAL_TAIL_SIZE;
    return whole ? JournalState::Complete : JournalState::Other;
}

// Removes the temporary files of journals that a kill stopped before they were complete,
// which only such a kill can leave (beside the XY file, named after its journal); their
// count.
uint32_t removeUnfinishedJournals(const TempDir& dir)
{
    uint32_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.root())) {
        std::string name = entry.path().filename().string();
        if (name.rfind(std::string("universe.xy") + JOURNAL_SUFFIX + "-", 0) == 0) {
            std::filesystem::remove(entry.path());
            ++count;
        }
    }
    return count;
}

void printOutcomes(const std::string& what, const std::map<std::string, uint64_t>& outcomes)
{
    uint64_t rounds = 0;
    for (const auto& [outcome, count] : outcomes)
        rounds += count;
    std::cout << what << ", " << rounds << " rounds:\n";
    for (const auto& [outcome, count] : outcomes)
        std::cout << "  " << count << "  " << outcome << "\n";
}

// Imports of A killed at `moment`; then skydump, which must find the file old or new and
// put back the old records of a complete journal, saying so.
void killImports(Moment moment, const std::string& what)
{
    const Universe& u = universe();
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_EQ(recordsLike(u.newA, u.newA, u.old, u.first), PLANETS) << "a record kept its word";
    const uint64_t rounds = envNumber("SKY_KILL_ROUNDS", 10);
    std::mt19937_64 random(envNumber("SKY_CRASH_SEED", 1));
    std::map<std::string, uint64_t> outcomes;
    TempDir dir;
    std::string xy = dir.path("universe.xy");
    const std::string detected = std::to_string(PLANETS) + " planets detected\n";
    const std::string putBack = "Warning: the planet records of " + xy +
                                " were put back as they were before an interrupted import\n";
    uint64_t mixed = 0;
    for (uint64_t round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(writeFileBytes(xy, u.old));
        bool seen = false;
        int status = stopAt(moment, start(Tool::Skyload, {xy, u.mapA}), SIGKILL, xy, u.first, u.old,
                            random, seen);
        Bytes onDisk = fileBytes(xy);
        JournalState journal = journalState(xy);
        EXPECT_NE(journal, JournalState::Other) << "something else than a whole journal";
        uint32_t unfinished = removeUnfinishedJournals(dir);
        std::string state = stateOf(u, onDisk);
        if (state == "mixed")
            state += " (" + std::to_string(recordsLike(onDisk, u.newA, u.old, u.first)) +
                     " records new)";
        // Without a complete journal the file is whole: it was never touched, or the
        // write-back was committed.
        if (journal != JournalState::Complete) {
            EXPECT_TRUE(state == "old" || state == "new") << state;
        }
        ToolRun dumped = runTool(Tool::Skydump, {xy, dir.path("after.pbm")});
        EXPECT_EQ(dumped.status, 0);
        // Windows closes the handles of a process that was ended, and a file removed
        // through one goes only then: under the emulator, the removal of a journal can
        // finish after the kill, the new records whole, before skydump looks.
        bool removedLate = underEmulator() && journal == JournalState::Complete && state == "new" &&
                           dumped.out.find("put back") == std::string::npos;
        // A journal whose list is still old has nothing to put back: it is only removed.
        bool rolledBack = journal == JournalState::Complete && state != "old" && !removedLate;
        EXPECT_EQ(dumped.out,
                  bannerOf(Tool::Skydump) + screen((rolledBack ? putBack : "") + detected));
        Bytes after = fileBytes(xy);
        EXPECT_TRUE(after == u.old || after == u.newA)
            << "after skydump: " << stateOf(u, after) << ", "
            << recordsLike(after, u.newA, u.old, u.first) << " records new";
        if (rolledBack) {
            EXPECT_EQ(after, u.old) << "a journal was there, so the old records go back";
        }
        EXPECT_EQ(journalState(xy), JournalState::None) << "the journal is still there";
        std::string outcome;
        if (!seen)
            outcome = "ended before the kill (status " + std::to_string(status) + "): " + state;
        else if (journal == JournalState::None && unfinished > 0)
            outcome = "killed while writing the journal: " + state +
                      ", its unfinished temporary file left";
        else if (journal == JournalState::None)
            outcome = "killed, no journal: " + state;
        else if (state == "old")
            outcome = "killed with the journal written, nothing of the list yet: old, journal "
                      "removed";
        else if (removedLate)
            outcome = "killed as the journal was removed: new, its removal done after the kill";
        else
            outcome = "killed with the journal written: " +
                      (state.rfind("mixed", 0) == 0 ? std::string("mixed") : state) +
                      ", rolled back to old";
        ++outcomes[outcome];
        mixed += state.rfind("mixed", 0) == 0 ? 1 : 0;
    }
    printOutcomes(what, outcomes);
    std::cout << "  (" << mixed << " of them left the list mixed on the disk until skydump ran)\n";
}

TEST(CrashSafety, KilledAtRandomInstants)
{
    killImports(Moment::Random, "SIGKILL at a random instant");
}

TEST(CrashSafety, KilledWhenTheListIsSeenChanging)
{
    killImports(Moment::ListChanging, "SIGKILL when the list is seen changing");
}

// `skyload --undo` of an import of A killed at `moment`; then skydump, which puts back a
// journal the kill left, and another --undo, which must take the list the other way:
// the list is wholly before or after the undo, and the undo record matches it.
void killUndos(Moment moment, const std::string& what)
{
    const Universe& u = universe();
    ASSERT_FALSE(testing::Test::HasFailure());
    const uint64_t rounds = envNumber("SKY_KILL_ROUNDS", 10);
    std::mt19937_64 random(envNumber("SKY_CRASH_SEED", 1) + 1);
    std::map<std::string, uint64_t> outcomes;
    TempDir dir;
    std::string xy = dir.path("universe.xy");
    ASSERT_TRUE(writeFileBytes(xy, u.old));
    runWhole(Tool::Skyload, xy, u.mapA);
    ASSERT_EQ(fileBytes(xy), u.newA);
    const Bytes record = fileBytes(xy + UNDO_SUFFIX);
    for (uint64_t round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The same file (rewritten in place, so its identity stays), as the import left it.
        ASSERT_TRUE(writeFileBytes(xy, u.newA));
        ASSERT_TRUE(writeFileBytes(xy + UNDO_SUFFIX, record));
        bool seen = false;
        int status = stopAt(moment, start(Tool::Skyload, {"--undo", xy}), SIGKILL, xy, u.first,
                            u.newA, random, seen);
        // The list as the kill left it, before skydump puts back a journal.
        std::string killed = stateOf(u, fileBytes(xy));
        std::string onDisk = killed == "new"   ? "as before the undo"
                             : killed == "old" ? "undone"
                                               : "mixed";
        uint32_t unfinished = removeUnfinishedJournals(dir);
        bool journal = journalState(xy) == JournalState::Complete;
        ToolRun dumped = runTool(Tool::Skydump, {xy, dir.path("after.pbm")});
        EXPECT_EQ(dumped.status, 0);
        Bytes after = fileBytes(xy);
        EXPECT_TRUE(after == u.old || after == u.newA) << "after skydump: " << stateOf(u, after);
        // The next --undo goes the other way, and leaves the other list.
        ToolRun again = runTool(Tool::Skyload, {"--undo", xy});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(fileBytes(xy), after == u.old ? u.newA : u.old) << "the record does not match";
        std::string state = after == u.old ? "undone" : "not undone";
        std::string outcome =
            !seen     ? "ended before the kill (status " + std::to_string(status) + "): " + state
            : journal ? "killed with the journal written (list " + onDisk + "): " + state +
                            " after skydump"
                      : "killed, no journal (list " + onDisk + "): " + state;
        if (unfinished > 0)
            outcome += ", an unfinished journal's temporary file left";
        ++outcomes[outcome + "; the next --undo went the other way"];
    }
    printOutcomes(what, outcomes);
}

TEST(CrashSafety, UndoKilledAtRandomInstants)
{
    killUndos(Moment::Random, "skyload --undo, SIGKILL at a random instant");
}

TEST(CrashSafety, UndoKilledWhenTheListIsSeenChanging)
{
    killUndos(Moment::ListChanging, "skyload --undo, SIGKILL when the list is seen changing");
}

// A stop signal at `moment`: a run that ends with status 0 has written the whole new
// list, one that ends by the signal has written nothing; no journal is left either way.
void signalImports(Moment moment, const std::string& what)
{
    const Universe& u = universe();
    ASSERT_FALSE(testing::Test::HasFailure());
    const uint64_t rounds = envNumber("SKY_KILL_ROUNDS", 10);
    std::mt19937_64 random(envNumber("SKY_CRASH_SEED", 1));
    std::map<std::string, uint64_t> outcomes;
    TempDir dir;
    std::string xy = dir.path("universe.xy");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (uint64_t round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", round " + std::to_string(round));
            ASSERT_TRUE(writeFileBytes(xy, u.old));
            bool seen = false;
            int status = stopAt(moment, start(Tool::Skyload, {xy, u.mapA}), signal, xy, u.first,
                                u.old, random, seen);
            std::string state = stateOf(u, fileBytes(xy));
            EXPECT_EQ(journalState(xy), JournalState::None) << "a journal was left";
            if (status == 0) {
                EXPECT_EQ(state, "new") << "status 0";
            } else {
                EXPECT_EQ(status, 128 + signal);
                EXPECT_EQ(state, "old") << "status " << status;
            }
            std::string name = strsignal(signal);
            ++outcomes[name + (seen ? "" : " (came after the end)") + ": status " +
                       std::to_string(status) + ", " + state];
        }
    }
    printOutcomes(what, outcomes);
}

class StopSignals : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (underEmulator())
            GTEST_SKIP() << "a stop signal to the emulator is not a Ctrl+C to a Windows program";
    }
};

TEST_F(StopSignals, AtRandomInstants)
{
    signalImports(Moment::Random, "SIGINT, SIGTERM, SIGHUP at a random instant");
}

TEST_F(StopSignals, WhenTheListIsSeenChanging)
{
    signalImports(Moment::ListChanging, "SIGINT, SIGTERM, SIGHUP when the list is seen changing");
}

// Two imports of different edits started together: the second waits for the first's
// lock, and reads the file the first left. A writes every record, B the first half.
TEST(CrashSafety, ConcurrentImportPairs)
{
    const Universe& u = universe();
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_NE(u.newAB, u.newA);
    ASSERT_NE(u.newAB, u.newB);
    const uint64_t rounds = envNumber("SKY_PAIR_ROUNDS", 5);
    std::mt19937_64 random(envNumber("SKY_CRASH_SEED", 1));
    std::map<std::string, uint64_t> outcomes;
    TempDir dir;
    std::string xy = dir.path("universe.xy");
    for (uint64_t round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(writeFileBytes(xy, u.old));
        bool aFirst = random() % 2 == 0;
        pid_t first = start(Tool::Skyload, {xy, aFirst ? u.mapA : u.mapB});
        pid_t second = start(Tool::Skyload, {xy, aFirst ? u.mapB : u.mapA});
        int firstStatus = 0;
        int secondStatus = 0;
        waitpid(first, &firstStatus, 0);
        waitpid(second, &secondStatus, 0);
        int a = statusOf(aFirst ? firstStatus : secondStatus);
        int b = statusOf(aFirst ? secondStatus : firstStatus);
        Bytes after = fileBytes(xy);
        EXPECT_EQ(journalState(xy), JournalState::None);
        // A rewrites every record, so B then A leaves what A alone leaves.
        std::string state = after == u.newAB  ? "A then B"
                            : after == u.newA ? "B then A"
                            : after == u.newB ? "B alone"
                            : after == u.old  ? "old"
                                              : "an interleaving";
        // The second waits for the first, well within its 5 seconds: neither is refused.
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        EXPECT_TRUE(state == "A then B" || state == "B then A") << state;
        ++outcomes[state + ", A status " + std::to_string(a) + ", B status " + std::to_string(b) +
                   (aFirst ? " (A started first)" : " (B started first)")];
    }
    printOutcomes("Pairs of imports started together", outcomes);
}

} // namespace
