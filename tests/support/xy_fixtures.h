// Test fixtures built by the project's own generator.
#pragma once

#include "byte_view.h"
#include "tool_runner.h"
#include "xy_generator.h"

#include <cstdint>
#include <string>
#include <vector>

// An XY file written for a test, with the bytes it was written with.
struct XyFixture {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Writes the file of `layout` as `name` in `dir`.
XyFixture writeXy(const TempDir& dir, const std::string& name, const XyLayout& layout);

// Writes raw bytes as `name` in `dir` and returns the path.
std::string writeBytes(const TempDir& dir, const std::string& name,
                       const std::vector<uint8_t>& bytes);

// The bytes of the file at `path` (empty when it cannot be read).
std::vector<uint8_t> fileBytes(const std::string& path);

// A view over a byte vector.
inline ByteView viewOver(const std::vector<uint8_t>& bytes)
{
    return ByteView{bytes.data(), uint32_t(bytes.size())};
}

// Runs `body` and returns what it printed on standard output.
template <typename Body> std::string printedBy(Body body);

#include <gtest/gtest.h>

template <typename Body> std::string printedBy(Body body)
{
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

#include "journal.h"

// The identity that the tools record in a journal for the file at `path`: its device and
// inode, or, for the Windows programs under the emulator, the volume serial number and
// file index the emulator gives them.
FileIdentity toolIdentityOf(const std::string& path);

// The journal an import writes of the range [offset, offset + size) of `before`, a file
// that it takes to `after` (of the same length), for the file `identity`.
std::vector<uint8_t> journalBetween(const std::vector<uint8_t>& before,
                                    const std::vector<uint8_t>& after, uint64_t offset,
                                    uint64_t size, FileIdentity identity = {0, 0});

// The journal the previous release wrote of the range [offset, offset + size) of
// `before`: its old bytes only, with the file's length and the checksum of the bytes
// before the range.
std::vector<uint8_t> earlierReleaseJournal(const std::vector<uint8_t>& before, uint64_t offset,
                                           uint64_t size);

// `journal` (in the layout the tools write) with the identity of the file at `path`
// in its head and its checksum made again.
std::vector<uint8_t> withIdentityOf(const std::string& path, std::vector<uint8_t> journal);

// The name the tools give the owner of a file the tests make: the running user's.
std::string toolsUserName();

// The line skyload prints after its summary when the map held another number of stars
// than there are planets, or pixels neither black nor white: how to undo that import of
// the XY file `xyPath` (as given to it).
std::string undoHint(const std::string& xyPath);

// `printed`, what an import prints after "N planets detected", with the undo hint after
// its summary where one of those warnings is in it.
std::string withUndoHint(const std::string& printed, const std::string& xyPath);
