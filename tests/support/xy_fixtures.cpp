/*
 * Builds test fixtures and the bytes and text the tools are expected to produce. It writes xy and
 * raw files into a TempDir, works out the device and file index the tools record for a file, and
 * assembles journals in the current and the earlier-release layout. It also forms the undo hint
 * that a run prints. Under the emulator the device is a volume serial, learnt once per device by
 * running skyload on a probe universe and reading its undo record.
 */
#include "xy_fixtures.h"

#include "bitmap.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

XyFixture writeXy(const TempDir& dir, const std::string& name, const XyLayout& layout)
{
    XyFixture fixture{dir.path(name), buildXyFile(layout)};
    // A failed write is recorded as a non-fatal test failure and the fixture is still returned, so
    // the test goes on.
    if (!writeFileBytes(fixture.path, fixture.bytes))
        ADD_FAILURE() << "cannot write " << fixture.path;
    return fixture;
}

std::string writeBytes(const TempDir& dir, const std::string& name,
                       const std::vector<uint8_t>& bytes)
{
    std::string path = dir.path(name);
    if (!writeFileBytes(path, bytes))
        ADD_FAILURE() << "cannot write " << path;
    return path;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    readFileBytes(path, bytes);
    return bytes;
}

namespace
{

// The volume serial number that the emulator gives the Windows programs for the file
// system that holds `directory`: what they record, learnt from the undo record of an
// import of an empty universe made there (the emulator makes the number up, one for
// each mount, so there is no other way to know it). Remembered for each device.
uint64_t emulatorVolumeSerial(const std::string& directory)
{
    static std::map<uint64_t, uint64_t> serials;
    struct stat info;
    // A directory that cannot be stat'ed gives serial 0 and is not remembered.
    if (stat(directory.c_str(), &info) != 0)
        return 0;
    auto known = serials.find(uint64_t(info.st_dev));
    if (known != serials.end())
        return known->second;
    std::string xy = directory + "/serial-probe.xy";
    std::string map = directory + "/serial-probe.pbm";
    writeFileBytes(xy, buildXyFile(XyLayout{}));
    writeFileBytes(map, p4File(blankBitmap(400, 400)));
    // The run's own result is not looked at; only the undo record it leaves matters.
    runTool(Tool::Skyload, {xy, map});
    std::vector<uint8_t> record = fileBytes(xy + UNDO_SUFFIX);
    for (const std::string& made : {xy, map, xy + UNDO_SUFFIX})
        std::remove(made.c_str());
    uint64_t serial = 0;
    // Bytes 8 to 15 of the record, least significant first: i runs down from 7, so record[15]
    // becomes the top byte. A record under 16 bytes, or none at all, leaves serial 0, and that 0
    // is remembered too.
    for (int i = 7; i >= 0 && record.size() >= 16; --i)
        serial = serial << 8 | record[size_t(8 + i)];
    serials[uint64_t(info.st_dev)] = serial;
    return serial;
}

} // namespace

FileIdentity toolIdentityOf(const std::string& path)
{
    struct stat info;
    // A path that cannot be stat'ed gives identity {0, 0}.
    if (stat(path.c_str(), &info) != 0)
        return FileIdentity{0, 0};
    // The emulator's file index is the inode.
    std::string directory = path.substr(0, path.rfind('/'));
    // Natively the device is st_dev itself; under the emulator it is the serial for the volume of
    // the file's directory.
    uint64_t device = underEmulator() ? emulatorVolumeSerial(directory) : uint64_t(info.st_dev);
    return FileIdentity{device, uint64_t(info.st_ino)};
}

std::vector<uint8_t> journalBetween(const std::vector<uint8_t>& before,
                                    const std::vector<uint8_t>& after, uint64_t offset,
                                    uint64_t size, FileIdentity identity)
{
    // The before and after bytes are taken at the same offset in both copies, and before.size() is
    // passed as the file length.
    return journalBytes(identity, before.size(), offset, size, before.data() + offset,
                        after.data() + offset);
}

namespace
{

void storeLe64(uint8_t* p, uint64_t value)
{
    // Little-endian: byte i holds bits 8i to 8i+7.
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

} // namespace

std::vector<uint8_t> earlierReleaseJournal(const std::vector<uint8_t>& before, uint64_t offset,
                                           uint64_t size)
{
    // A head of EARLIER_HEAD_SIZE bytes, then the size saved bytes, then a tail whose first 8
    // bytes hold the checksum.
    std::vector<uint8_t> journal(EARLIER_HEAD_SIZE + size + JOURNAL_TAIL_SIZE);
    std::memcpy(journal.data(), "SKYJRNL1", 8);
    // After the 8-byte magic come the offset at 8, the size at 16, the file length at 24 and, at
    // 32, the checksum of the file's bytes before offset.
    storeLe64(journal.data() + 8, offset);
    storeLe64(journal.data() + 16, size);
    storeLe64(journal.data() + 24, before.size());
    storeLe64(journal.data() + 32, checksumOf(before.data(), offset));
    std::copy(before.begin() + ptrdiff_t(offset), before.begin() + ptrdiff_t(offset + size),
              journal.begin() + EARLIER_HEAD_SIZE);
    uint64_t body = EARLIER_HEAD_SIZE + size;
    // The checksum covers head and saved bytes; e.g. with size 10 it covers EARLIER_HEAD_SIZE + 10
    // bytes and is stored right after them.
    storeLe64(journal.data() + body, checksumOf(journal.data(), body));
    return journal;
}

std::vector<uint8_t> withIdentityOf(const std::string& path, std::vector<uint8_t> journal)
{
    const char magic[] = "SKYJRNL2";
    // Anything too short or without the SKYJRNL2 magic, an earlier-release journal included, comes
    // back unchanged.
    if (journal.size() < JOURNAL_HEAD_SIZE + JOURNAL_TAIL_SIZE ||
        std::memcmp(journal.data(), magic, 8) != 0)
        return journal;
    FileIdentity identity = toolIdentityOf(path);
    // The device goes at offset 8 and the index at 16, each little-endian.
    for (size_t i = 0; i < 8; ++i) {
        journal[8 + i] = uint8_t(identity.device >> (8 * i));
        journal[16 + i] = uint8_t(identity.index >> (8 * i));
    }
    // The identity fields lie inside the checksummed body, so the checksum at the start of the
    // tail is recomputed over everything before it.
    size_t body = journal.size() - JOURNAL_TAIL_SIZE;
    uint64_t sum = checksumOf(journal.data(), body);
    for (size_t i = 0; i < 8; ++i)
        journal[body + i] = uint8_t(sum >> (8 * i));
    return journal;
}

std::string toolsUserName()
{
    struct passwd* entry = getpwuid(geteuid());
    // A uid with no passwd entry is shown as "uid N", e.g. "uid 1001".
    return entry != nullptr ? entry->pw_name : "uid " + std::to_string(geteuid());
}

namespace
{

// `argument` as the program quotes it in a command to type: the Windows programs for
// cmd.exe, where a backslash is no special character.
std::string quotedAsTheToolsDo(const std::string& argument)
{
    if (!underEmulator())
        return platformQuoteArgument(argument.c_str());
    // An empty argument, or one with a space, a tab or any of these cmd.exe characters, is wrapped
    // in double quotes; e.g. C:\dir\a.xy stays bare while a b.xy becomes "a b.xy".
    bool plain =
        !argument.empty() && argument.find_first_of(" \t&|<>^()%!,;=") == std::string::npos;
    return plain ? argument : "\"" + argument + "\"";
}

} // namespace

std::string undoHint(const std::string& xyPath)
{
    return "To undo this import: " + quotedAsTheToolsDo(invokedName(Tool::Skyload)) + " --undo " +
           quotedAsTheToolsDo(xyPath) + "\n";
}

std::string withUndoHint(const std::string& printed, const std::string& xyPath)
{
    // The hint is added only when a warning about the map was printed and the summary line shows
    // the import went ahead; otherwise printed comes back as it was.
    bool mapWasWrong = printed.find("Warning: too few stars") != std::string::npos ||
                       printed.find("Warning: too many stars") != std::string::npos ||
                       printed.find("neither black nor white") != std::string::npos;
    bool summary = printed.find(" star positions updated\n") != std::string::npos;
    return mapWasWrong && summary ? printed + undoHint(xyPath) : printed;
}
