// Random cuts of free space: a small ext4 disk filled to a random level, then skydump
// and skyload on random maps, each against a run of the same tool on a roomy disk. No
// run may end by a signal; a run may only succeed as the roomy run did, or fail with the
// disk's own message and leave the XY file byte for byte as it was, and no bitmap (nor a
// temporary file) nor journal.
//
// SKY_FREE_SPACE_ROUNDS sets the number of rounds (default 20) and SKY_FREE_SPACE_SEED
// the first seed (default 1); the count of each outcome is printed at the end:
//   SKY_FREE_SPACE_ROUNDS=1000 build/tests/free_space_test
#include "bitmap.h"
#include "scratch_fs.h"
#include "xy_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>

namespace
{

using Bytes = std::vector<uint8_t>;

uint64_t envNumber(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// A random universe. Half of them have a run of zero words (planets below Y 1000) over
// whole pages of the file: written sparse, they are holes, which a rewrite must allocate.
Bytes randomUniverse(std::mt19937_64& random, bool& holey)
{
    auto draw = [&random](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    PlanetSpread spread;
    spread.count = draw(1, 3000);
    spread.width = draw(1, 4) * 1600;
    spread.yMin = 1000;
    spread.yMax = 1000 + draw(0, 2000);
    XyLayout layout;
    layout.secondHeader = (7 << 10) | 38; // the list at 72: pages end between words
    layout.records = randomPlanets(random(), spread);
    // The first page holds 1006 words; the zero run fills the next pages.
    holey = layout.records.size() > 1006 && draw(0, 1) == 1;
    if (holey)
        layout.records.insert(layout.records.begin() + 1006, draw(1, 3) * 1024, 0);
    return buildXyFile(layout);
}

// A random edit of a map of `width` x `height`: a random number of random pixels, up to a
// few more than there are planets.
Bytes randomBitmap(std::mt19937_64& random, uint32_t width, uint32_t height, size_t planets)
{
    std::vector<Pixel> black;
    size_t count = std::uniform_int_distribution<size_t>(0, planets + 20)(random);
    for (size_t i = 0; i < count; ++i)
        black.push_back({uint32_t(random() % width), uint32_t(random() % height)});
    return p4File(bitmapWith(width, height, black));
}

struct Round {
    std::string xy;      // on the disk
    std::string dumped;  // the bitmap skydump writes, on the disk
    std::string edited;  // the bitmap skyload reads, on a roomy disk
    Bytes universe;      // the XY file's bytes
    ToolRun roomyDump;   // skydump on a roomy disk
    Bytes roomyBitmap;   // what it wrote
    ToolRun roomyLoad;   // skyload on a roomy disk
    Bytes roomyUniverse; // what it left
};

// skydump on the full disk: as on a roomy disk, or "error writing" and no bitmap, nor
// the temporary file it was written to.
std::string checkDump(const Round& r)
{
    ToolRun run = runTool(Tool::Skydump, {r.xy, r.dumped});
    EXPECT_LT(run.status, 128) << "skydump ended by signal " << run.status - 128;
    EXPECT_EQ(fileBytes(r.xy), r.universe) << "skydump changed the XY file";
    std::string directory = r.dumped.substr(0, r.dumped.rfind('/'));
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        EXPECT_EQ(entry.path().filename().string().find(".skydump-"), std::string::npos)
            << entry.path() << " was left";
    if (run.status == 0) {
        EXPECT_EQ(run.out, r.roomyDump.out);
        EXPECT_EQ(fileBytes(r.dumped), r.roomyBitmap);
        return "skydump: written";
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, r.roomyDump.out + screen("error writing " + r.dumped + ".\n"));
    EXPECT_NE(access(r.dumped.c_str(), F_OK), 0) << "a half-written bitmap was left";
    return "skydump: error writing, no bitmap left";
}

// What an import prints before its summary: the summary, and what follows it, come only
// once the records are written.
std::string beforeSummary(const std::string& out)
{
    size_t summary = out.find(" star positions updated");
    return out.substr(0, out.rfind('\n', summary) + 1);
}

// skyload on the full disk: as on a roomy disk, or "no room" and the XY file untouched.
std::string checkLoad(const Round& r)
{
    ToolRun run = runTool(Tool::Skyload, {r.xy, r.edited});
    EXPECT_LT(run.status, 128) << "skyload ended by signal " << run.status - 128;
    // A journal that could not be written whole is removed, as one after the commit is.
    EXPECT_NE(access((r.xy + ".skyload-journal").c_str(), F_OK), 0) << "a journal was left";
    if (run.status == r.roomyLoad.status && run.out == r.roomyLoad.out) {
        EXPECT_EQ(fileBytes(r.xy), r.roomyUniverse) << "not the XY file of the roomy run";
        return r.roomyLoad.status == 0 ? "skyload: updated" : "skyload: bitmap refused";
    }
    EXPECT_EQ(fileBytes(r.xy), r.universe) << "a failed skyload changed the XY file";
    EXPECT_EQ(r.roomyLoad.status, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, beforeSummary(r.roomyLoad.out) +
                           screen("Error: no room on the disk for the new planet "
                                  "records of " +
                                  r.xy + "; nothing was written to it\n"));
    return "skyload: no room, nothing written";
}

// The roomy runs that a round's runs on the full disk are held to; the edit is made
// from the bitmap's size.
void runRoomy(const TempDir& roomy, std::mt19937_64& random, Round& r)
{
    std::string xy = writeBytes(roomy, "universe.xy", r.universe);
    r.roomyDump = runTool(Tool::Skydump, {xy, roomy.path("dumped.pbm")});
    ASSERT_EQ(r.roomyDump.status, 0) << r.roomyDump.out;
    r.roomyBitmap = fileBytes(roomy.path("dumped.pbm"));
    Bitmap drawn;
    ASSERT_TRUE(readP4(r.roomyBitmap, drawn));
    size_t planets = (r.universe.size() - 72 - 28) / 4; // header blocks; terminator, trailer
    ASSERT_TRUE(writeFileBytes(
        r.edited, randomBitmap(random, drawn.geometry.width, drawn.geometry.height, planets)));
    r.roomyLoad = runTool(Tool::Skyload, {xy, r.edited});
    r.roomyUniverse = fileBytes(xy);
    // Its hint to undo the import names the XY file, which the full disk's run names by
    // its own path.
    for (size_t at = r.roomyLoad.out.find(xy); at != std::string::npos;
         at = r.roomyLoad.out.find(xy, at + r.xy.size()))
        r.roomyLoad.out.replace(at, xy.size(), r.xy);
}

TEST(FreeSpace, RandomCutsNeverKillARunOrChangeAFailedRunsXyFile)
{
    if (underEmulator())
        GTEST_SKIP() << "the disk is mounted and filled for the Linux programs";
    ScratchFs disk(FsKind::Ext4, 8 << 20);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    const uint64_t rounds = envNumber("SKY_FREE_SPACE_ROUNDS", 20);
    const uint64_t firstSeed = envNumber("SKY_FREE_SPACE_SEED", 1);
    std::map<std::string, uint64_t> outcomes;
    uint64_t ran = 0;
    TempDir roomy;
    for (uint64_t seed = firstSeed; seed < firstSeed + rounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        Round r;
        r.xy = disk.path("universe.xy");
        r.dumped = disk.path("dumped.pbm");
        r.edited = roomy.path("edited.pbm");
        bool holey = false;
        r.universe = randomUniverse(random, holey);
        ASSERT_NO_FATAL_FAILURE(runRoomy(roomy, random, r));

        disk.removeFiller();
        unlink(r.dumped.c_str());
        ASSERT_TRUE(writeHoleyFile(r.xy, r.universe));
        // Full to the last block in a quarter of the rounds, else up to 512 KiB free.
        uint64_t leave = random() % 4 == 0 ? 0 : random() % (512 << 10);
        ASSERT_TRUE(disk.fillLeaving(leave));
        ++outcomes[checkDump(r)];
        ++outcomes[checkLoad(r) + (holey ? ", list with holes" : "")];
        ++ran;
        if (HasFailure())
            break;
    }
    std::cout << "Outcomes of " << ran << " rounds (seeds " << firstSeed << " to "
              << firstSeed + ran - 1 << "):\n";
    for (const auto& [outcome, count] : outcomes)
        std::cout << "  " << count << "  " << outcome << "\n";
}

} // namespace
