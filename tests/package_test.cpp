// What a user gets: `cmake --install` and the Debian package built by CPack carry the
// two programs, their manual pages and the package's copyright and changelog, and
// nothing meant for developers. The package is one that lintian accepts.
#include "xy_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace
{

const std::string SOURCE_DIR = SKY_SOURCE_DIR;
const std::string BINARY_DIR = SKY_BINARY_DIR;

// Every regular file under `root`, as a path relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The bytes that `gzip -dc` gives for the file at `path` (empty when it fails).
std::string gunzipped(const std::string& path)
{
    ToolRun run = runCommand({"gzip", "-dc", path});
    EXPECT_EQ(run.status, 0) << path << ": " << run.err;
    return run.out;
}

std::string textOf(const std::string& path)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// What Debian asks of a compressed manual page or changelog: made by `gzip -9n`, so the
// header holds no file name and no time stamp (a rebuild gives the same bytes) and says
// it was compressed at the best level.
void expectGzip9n(const std::string& path)
{
    constexpr uint8_t GZIP_FLAG_NAME = 0x08;
    constexpr uint8_t GZIP_EXTRA_BEST = 2;
    std::vector<uint8_t> bytes = fileBytes(path);
    ASSERT_GE(bytes.size(), 10u) << path;
    EXPECT_EQ(bytes[0], 0x1f) << path;
    EXPECT_EQ(bytes[1], 0x8b) << path;
    EXPECT_EQ(bytes[3] & GZIP_FLAG_NAME, 0) << path << ": the file name is stored";
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
              std::vector<uint8_t>(4, 0))
        << path << ": a time stamp is stored";
    EXPECT_EQ(bytes[8], GZIP_EXTRA_BEST) << path << ": not compressed with -9";
}

// The release, as its record, the top entry of cmake/debian/changelog.in, gives it: the
// version ("1.01-1") and the day of its signature line ("2026-12-13"). Empty strings when
// the entry lacks either.
struct Release {
    std::string version;
    std::string date;
};

Release releaseOfChangelog()
{
    std::string changelog = textOf(SOURCE_DIR + "/cmake/debian/changelog.in");
    Release release;
    std::smatch match;
    if (std::regex_search(changelog, match, std::regex("^skytools \\(([^)]+)\\) ")))
        release.version = match[1];
    const std::regex signature("\n -- [^\n]*  [A-Z][a-z]{2}, ([0-9]{1,2}) ([A-Z][a-z]{2}) "
                               "([0-9]{4}) ");
    const std::string months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (std::regex_search(changelog, match, signature)) {
        int month = int(std::find(months, months + 12, match[2].str()) - months) + 1;
        int day = std::stoi(match[1]);
        char date[16];
        std::snprintf(date, sizeof date, "%s-%02d-%02d", match[3].str().c_str(), month, day);
        release.date = date;
    }
    return release;
}

// A release is a Debian revision of the version the programs print (v1.01): "1.01-N".
TEST(Release, IsARevisionOfTheVersionTheProgramsPrint)
{
    Release release = releaseOfChangelog();
    EXPECT_TRUE(std::regex_match(release.version, std::regex("1\\.01-[1-9][0-9]*")))
        << release.version;
    EXPECT_TRUE(std::regex_match(release.date, std::regex("[0-9]{4}-[01][0-9]-[0-3][0-9]")))
        << release.date;
}

// The package's own files under `root` (a prefix or an unpacked package's usr/): the
// manual pages are the ones in docs/ dated with the release's day, the copyright file is
// the one in cmake/debian/, and the changelog's latest entry is the release's.
void expectPackageFiles(const std::string& root)
{
    Release release = releaseOfChangelog();
    ASSERT_FALSE(release.date.empty());
    for (const char* page : {"skydump.1", "skyload.1"}) {
        std::string installed = root + "/share/man/man1/" + page + ".gz";
        expectGzip9n(installed);
        std::string source = textOf(SOURCE_DIR + "/docs/" + page);
        // The title line's marker of the date, and nothing else, becomes the release's day.
        const std::string marker = "\n.TH ";
        size_t title = source.find(marker);
        ASSERT_NE(title, std::string::npos) << page;
        const std::string undated = " 1 @SKY_RELEASE_DATE@ ";
        size_t date = source.find(undated, title);
        ASSERT_EQ(date, source.find(' ', title + marker.size())) << page;
        std::string dated = source.substr(0, date) + " 1 " + release.date + " " +
                            source.substr(date + undated.size());
        EXPECT_EQ(gunzipped(installed), dated) << page;
    }
    EXPECT_EQ(textOf(root + "/share/doc/skytools/copyright"),
              textOf(SOURCE_DIR + "/cmake/debian/copyright"));
    std::string changelog = root + "/share/doc/skytools/changelog.Debian.gz";
    expectGzip9n(changelog);
    EXPECT_EQ(gunzipped(changelog).rfind("skytools (" + release.version + ") ", 0), 0u)
        << "the changelog's latest entry is not version " << release.version;
}

const std::vector<std::string> PACKAGE_FILES = {
    "bin/skydump",
    "bin/skyload",
    "share/doc/skytools/changelog.Debian.gz",
    "share/doc/skytools/copyright",
    "share/man/man1/skydump.1.gz",
    "share/man/man1/skyload.1.gz",
};

TEST(Install, PutsTheProgramsManualPagesAndPackageFilesUnderThePrefix)
{
    TempDir prefix;
    ToolRun install =
        runCommand({SKY_CMAKE_COMMAND, "--install", BINARY_DIR, "--prefix", prefix.root()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_EQ(filesUnder(prefix.root()), PACKAGE_FILES);
    expectPackageFiles(prefix.root());
    // The installed programs are the ones built here, and they run.
    for (const char* program : {"skydump", "skyload"}) {
        std::string path = prefix.path("bin/") + program;
        struct stat info {
        };
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(info.st_mode & S_IXUSR) << path;
        ToolRun run = runCommand({path});
        EXPECT_EQ(run.status, 1) << path;
        EXPECT_EQ(run.out.rfind(std::string(program) + " - v1.01\n", 0), 0u) << run.out;
    }
}

// The "./usr/..." paths of the files in a package listing of `dpkg-deb -c`.
std::vector<std::string> packagedFiles(const std::string& listing)
{
    std::vector<std::string> files;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '-') // directories and links are not files
            continue;
        files.push_back(line.substr(line.rfind(' ') + 1));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The package CPack builds from this build, in a directory of its own. (CTest runs each
// test in a process of its own, so a package shared by the tests would be built as often.)
// A failure to build it fails the test: it is never taken for a skip.
class DebianPackage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char* program : {"dpkg-deb", "dpkg-shlibdeps"})
            if (!haveProgram(program))
                GTEST_SKIP() << program << " is not installed (apt-get install dpkg-dev)";
        ToolRun cpack = runCommand({SKY_CPACK_COMMAND, "-G", "DEB", "--config",
                                    BINARY_DIR + "/CPackConfig.cmake", "-B", out.root()});
        ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
        for (const auto& entry : std::filesystem::directory_iterator(out.root()))
            if (entry.path().extension() == ".deb")
                deb = entry.path().string();
        ASSERT_FALSE(deb.empty()) << "no .deb in " << out.root() << ":\n" << cpack.out;
    }

    TempDir out;
    std::string deb;
};

TEST_F(DebianPackage, HoldsTheProgramsManualPagesCopyrightAndChangelog)
{
    std::string version = releaseOfChangelog().version;
    EXPECT_EQ(std::filesystem::path(deb).filename().string().rfind("skytools_" + version + "_", 0),
              0u)
        << deb;
    ToolRun contents = runCommand({"dpkg-deb", "-c", deb});
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::vector<std::string> expected;
    for (const std::string& file : PACKAGE_FILES)
        expected.push_back("./usr/" + file);
    EXPECT_EQ(packagedFiles(contents.out), expected) << contents.out;

    TempDir unpacked;
    ToolRun extract = runCommand({"dpkg-deb", "-x", deb, unpacked.root()});
    ASSERT_EQ(extract.status, 0) << extract.err;
    expectPackageFiles(unpacked.path("usr"));
    // Stripped: a program handed out carries no symbol table.
    if (!haveProgram("file"))
        GTEST_SKIP() << "file is not installed (apt-get install file)";
    for (const char* program : {"skydump", "skyload"}) {
        ToolRun kind = runCommand({"file", "-b", unpacked.path("usr/bin/") + program});
        EXPECT_NE(kind.out.find(", stripped"), std::string::npos) << program << ": " << kind.out;
    }
}

TEST_F(DebianPackage, HasTheControlFieldsOfADebianPackage)
{
    ToolRun fields = runCommand({"dpkg-deb", "-f", deb, "Package", "Version", "Section", "Priority",
                                 "Maintainer", "Depends"});
    ASSERT_EQ(fields.status, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: skytools\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: " + releaseOfChangelog().version + "\n"), std::string::npos)
        << fields.out;
    EXPECT_NE(fields.out.find("Section: utils\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Priority: optional\n"), std::string::npos) << fields.out;
    // A name and an address, as Debian's tools and lintian read the field.
    EXPECT_TRUE(
        std::regex_search(fields.out, std::regex("(^|\n)Maintainer: [^<\n]+ <[^@> ]+@[^> ]+>\n")))
        << fields.out;
    // Read from the programs by dpkg-shlibdeps: they need the C library, libpng and zlib,
    // libacl and libattr (skydump's replaced bitmap keeps its ACL and attributes), at a
    // version, and not the C++ runtime, which is linked into them (but for the
    // sanitizers' builds, which need it shared).
    for (const char* library : {"libc6", "libpng16-16", "zlib1g", "libacl1", "libattr1"})
        EXPECT_TRUE(
            std::regex_search(fields.out, std::regex(std::string(library) + " \\(>= [^)]+\\)")))
            << library << " in " << fields.out;
    if (SKY_CXX_RUNTIME_LINKED_IN) {
        EXPECT_EQ(fields.out.find("libstdc++"), std::string::npos) << fields.out;
    }
    // The description names the three formats the programs write and read.
    ToolRun description = runCommand({"dpkg-deb", "-f", deb, "Description"});
    for (const char* format : {"P4", "BMP", "PNG"})
        EXPECT_NE(description.out.find(format), std::string::npos) << format << description.out;
}

TEST_F(DebianPackage, PassesLintianWithoutErrorsOrWarnings)
{
    if (!haveProgram("lintian"))
        GTEST_SKIP() << "lintian is not installed (apt-get install lintian)";
    // lintian leaves files of its own (mldbm-elf-*) in the temporary directory; given a
    // folder of the test's as that, they go when the folder does.
    TempDir scratch;
    ToolRun lintian = runCommand(
        {"env", "TMPDIR=" + scratch.root(), "lintian", "--fail-on", "error,warning", deb});
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out, "") << "lintian's tags:\n" << lintian.out;
}

} // namespace
