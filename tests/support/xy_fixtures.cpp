#include "xy_fixtures.h"

#include "platform/platform.h"

#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

XyFixture writeXy(const TempDir& dir, const std::string& name, const XyLayout& layout)
{
    XyFixture fixture{dir.path(name), buildXyFile(layout)};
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

FileIdentity toolIdentityOf(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return FileIdentity{0, 0};
    return FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)};
}

std::vector<uint8_t> withIdentityOf(const std::string& path, std::vector<uint8_t> journal)
{
    const char magic[] = "SKYJRNL2";
    if (journal.size() < JOURNAL_HEAD_SIZE + JOURNAL_TAIL_SIZE ||
        std::memcmp(journal.data(), magic, 8) != 0)
        return journal;
    FileIdentity identity = toolIdentityOf(path);
    for (int i = 0; i < 8; ++i) {
        journal[8 + i] = uint8_t(identity.device >> (8 * i));
        journal[16 + i] = uint8_t(identity.index >> (8 * i));
    }
    size_t body = journal.size() - JOURNAL_TAIL_SIZE;
    uint64_t sum = checksumOf(journal.data(), body);
    for (int i = 0; i < 8; ++i)
        journal[body + i] = uint8_t(sum >> (8 * i));
    return journal;
}

std::string toolsUserName()
{
    struct passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "uid " + std::to_string(geteuid());
}

std::string undoHint(const std::string& xyPath)
{
    return "To undo this import: " + platformQuoteArgument(invokedName(Tool::Skyload).c_str()) +
           " --undo " + platformQuoteArgument(xyPath.c_str()) + "\n";
}

std::string withUndoHint(const std::string& printed, const std::string& xyPath)
{
    bool mapWasWrong = printed.find("Warning: too few stars") != std::string::npos ||
                       printed.find("Warning: too many stars") != std::string::npos ||
                       printed.find("neither black nor white") != std::string::npos;
    bool summary = printed.find(" star positions updated\n") != std::string::npos;
    return mapWasWrong && summary ? printed + undoHint(xyPath) : printed;
}
