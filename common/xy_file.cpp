/*
 * Checks bytes in memory against the opening layout every XY file shares. checkXyFile fills an
 * XyFindings without printing, stopping at the first failed check or at the first field the file
 * is too short to hold. validateXyFile runs it and prints the messages the findings call for.
 * beginsAsXyFile is a silent yes-or-no test of the first header and magic. On success the planet
 * list's offset comes from two steps of the block walk.
 */
#include "xy_file.h"

#include <cstdio>

namespace
{

const uint8_t MAGIC[MAGIC_LENGTH] = {'J', '3', 'J', '3'};

XyCheck missing(XyFindings& findings, const char* field, uint64_t offset)
{
    findings.missingField = field;
    findings.missingOffset = offset;
    // Records which field is missing and where, and also sets findings.check, so each caller can
    // return in one statement.
    return findings.check = XyCheck::Truncated;
}

} // namespace

bool beginsAsXyFile(ByteView view)
{
    BlockHeader header = 0;
    if (!readLe16(view, 0, header) || blockType(header) != FILE_HEADER_TYPE)
        return false;
    for (uint32_t i = 0; i < MAGIC_LENGTH; ++i) {
        uint8_t byte = 0;
        if (!readU8(view, MAGIC_OFFSET + i, byte) || byte != MAGIC[i])
            return false;
    }
    return true;
}

XyCheck checkXyFile(ByteView view, XyFindings& findings)
{
    // Reset on every call, so nothing from an earlier check carries over.
    findings = XyFindings{XyCheck::Valid, false, false, 0, nullptr, 0, 0};
    BlockHeader header = 0;
    if (!readLe16(view, 0, header))
        return missing(findings, "first block header", 0);
    findings.firstTypeUnexpected = blockType(header) != FILE_HEADER_TYPE;

    // A short file whose magic already differs is simply not a game file.
    for (uint32_t i = 0; i < MAGIC_LENGTH; ++i) {
        uint8_t byte = 0;
        if (readU8(view, MAGIC_OFFSET + i, byte) && byte != MAGIC[i])
            return findings.check = XyCheck::NotGameFile;
    }
    // Every magic byte present matched, but not all four are there; a 4-byte file is one such
    // case.
    if (view.size < MAGIC_OFFSET + MAGIC_LENGTH)
        return missing(findings, "magic id", MAGIC_OFFSET);

    if (!readU8(view, FILETYPE_OFFSET, findings.filetype))
        return missing(findings, "filetype byte", FILETYPE_OFFSET);
    if (findings.filetype != 0)
        return findings.check = XyCheck::NotXyFile;

    // Size bits 0x3FF give 2 + 1022, so the second header sits at offset 1024; size 5 gives 2 + 4
    // = 6.
    uint64_t secondOffset = nextBlock(0, header);
    BlockHeader second = 0;
    if (!readLe16(view, uint32_t(secondOffset), second))
        return missing(findings, "second block header", secondOffset);
    findings.secondTypeUnexpected = blockType(second) != SECOND_BLOCK_TYPE;
    // Both walks stay below 2 * (2 + 1022), so the offset always fits.
    findings.listStart = uint32_t(nextBlock(secondOffset, second));
    return XyCheck::Valid;
}

XyCheck validateXyFile(ByteView view, uint32_t& listStart)
{
    XyFindings found{};
    XyCheck check = checkXyFile(view, found);
    // In the order of the checks: the second block is read only once the rest passed.
    if (found.firstTypeUnexpected)
        std::printf("Warning: first block is not type 8\n");
    switch (check) {
    case XyCheck::NotGameFile:
        std::printf("This isn't a zelvar! file. (magic id fail)\n");
        break;
    case XyCheck::NotXyFile:
        std::printf("This isn't an XY file. (filetype = %d)\n", int(found.filetype));
        break;
    case XyCheck::Truncated:
        std::printf("Error: XY file is only %u bytes long; the %s at offset %llu is missing\n",
                    view.size, found.missingField,
                    static_cast<unsigned long long>(found.missingOffset));
        break;
    case XyCheck::Valid:
        if (found.secondTypeUnexpected)
            std::printf("Warning: second block isn't type 7\n");
        // Written only on Valid; on any other result the caller's listStart is left untouched.
        listStart = found.listStart;
        break;
    }
    return check;
}
