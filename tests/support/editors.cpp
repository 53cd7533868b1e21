/*
 * Finds the editing programs on this machine and runs them through runCommand. imageMagick
 * collects candidate paths, /usr/bin first and then each PATH directory, and returns the first one
 * that is executable, starts with the ELF magic and mentions ImageMagick in its -version output.
 * pillowSavePng hands an inline Python script its arguments by position. imageMagickPixels turns
 * convert's sparse-color listing into a sorted list of black pixels.
 */
#include "editors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace
{

// A file that cannot be opened, or that is shorter than four bytes, counts as not compiled.
bool isCompiledProgram(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char magic[4] = {};
    size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    return got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool isImageMagick(const std::string& path)
{
    // The access check comes before anything is run, so a missing or non-executable candidate is
    // never started; the -version run must also exit with status 0.
    if (access(path.c_str(), X_OK) != 0 || !isCompiledProgram(path))
        return false;
    ToolRun version = runCommand({path, "-version"});
    return version.status == 0 && version.out.find("ImageMagick") != std::string::npos;
}

} // namespace

std::string imageMagick(const std::string& program)
{
    // /usr/bin is tried before every PATH entry, so its copy wins even when PATH lists another
    // directory earlier. Empty PATH entries are skipped instead of being read as the current
    // directory.
    std::vector<std::string> candidates = {"/usr/bin/" + program};
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty())
            candidates.push_back(dir + "/" + program);
    for (const std::string& candidate : candidates)
        if (isImageMagick(candidate))
            return candidate;
    return "";
}

std::string pythonWithPillow()
{
    // Only this fixed interpreter is checked, never one found on PATH; Pillow counts as present
    // when importing PIL.Image exits with status 0.
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0)
        return "";
    return runCommand({python, "-c", "import PIL.Image"}).status == 0 ? python : "";
}

const std::vector<PillowPng> PILLOW_PNGS = {
    {"1", false, "0 1 0"},     {"L", false, "0 8 0"},   {"LA", false, "4 8 0"},
    {"P", false, "3 8 0"},     {"RGB", false, "2 8 0"}, {"RGBA", false, "6 8 0"},
    {"I;16", false, "0 16 0"}, {"RGBA", true, "6 8 0"}, {"LA", true, "4 8 0"},
};

ToolRun pillowSavePng(const std::string& python, const std::string& in, const std::string& out,
                      const PillowPng& png, Pixel pixel, std::optional<Pixel> movedTo)
{
    // Because the script runs with -c, sys.argv[1] onward are the arguments built below: in, out,
    // mode, erase flag, pixel column and row, and optionally the column and row it moves to. The
    // move is painted in grey before the mode conversion. For I;16, each level is multiplied by
    // 257, so 255 becomes 65535.
    const char* script = R"(
import sys
from PIL import Image
mode, erase = sys.argv[3], sys.argv[4] == "erase"
x, y = int(sys.argv[5]), int(sys.argv[6])
image = Image.open(sys.argv[1]).convert("L")
if len(sys.argv) > 7:
    image.putpixel((x, y), 255)
    image.putpixel((int(sys.argv[7]), int(sys.argv[8])), 0)
if mode == "I;16":
    image = image.convert("I").point(lambda level: level * 257).convert("I;16")
else:
    image = image.convert(mode)
if erase:
    image.putpixel((x, y), (0, 0, 0, 0) if mode == "RGBA" else (0, 0))
image.save(sys.argv[2], "PNG")
)";
    std::vector<std::string> argv = {python,
                                     "-c",
                                     script,
                                     in,
                                     out,
                                     png.mode,
                                     png.erase ? "erase" : "keep",
                                     std::to_string(pixel.column),
                                     std::to_string(pixel.row)};
    // Only when movedTo is given does argv reach nine entries, which is the condition the script
    // tests with len(sys.argv) > 7.
    if (movedTo) {
        argv.push_back(std::to_string(movedTo->column));
        argv.push_back(std::to_string(movedTo->row));
    }
    return runCommand(argv);
}

ToolRun runShell(const std::string& line)
{
    return runCommand({"/bin/sh", "-c", line});
}

// The text is wrapped in single quotes, and each quote inside becomes '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool imageMagickPixels(const std::string& convert, const std::string& path,
                       std::vector<Pixel>& black)
{
    // White made transparent, sparse-color lists only the pixels left: "x,y,colour"
    // separated by spaces.
    ToolRun run =
        runCommand({convert, path, "-alpha", "set", "-transparent", "white", "sparse-color:-"});
    if (run.status != 0)
        return false;
    black.clear();
    std::istringstream entries(run.out);
    // One entry without three parsed fields, or with any colour other than black, fails the whole
    // call and leaves black partly filled.
    for (std::string entry; entries >> entry;) {
        unsigned column = 0;
        unsigned row = 0;
        char colour[32] = {};
        // %31s leaves room in colour[32] for the terminating null.
        if (std::sscanf(entry.c_str(), "%u,%u,%31s", &column, &row, colour) != 3)
            return false;
        // Black as a grey level (a PBM) or as a colour (a BMP).
        std::string seen = colour;
        // rfind with position 0 tests for a prefix: the colour must begin with graya(0, or with
        // srgba(0,0,0, to count as black.
        if (seen.rfind("graya(0,", 0) != 0 && seen.rfind("srgba(0,0,0,", 0) != 0)
            return false;
        black.push_back({column, row});
    }
    std::sort(black.begin(), black.end());
    return true;
}
