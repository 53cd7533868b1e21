// The manual pages and docs/MESSAGES.md are the user's reference for every line the
// programs print. These tests keep the three in step: each message printed in the code
// is listed in docs/MESSAGES.md under the tool that prints it (the shared code's under
// either), and the DIAGNOSTICS of each manual page list exactly its messages of that
// tool, rendered as the program prints them; the README's short table quotes them
// exactly. The pages also render without a single groff warning. The documents'
// commands keep their promises (the guided example writes only under guide/, nothing
// needs sudo), and the links between the documents find what they point at.
#include "xy_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace
{

const std::string SOURCE_DIR = SKY_SOURCE_DIR;

std::string textOf(const std::string& path)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct ToolMessages {
    std::set<std::string> skydump;
    std::set<std::string> skyload;
};

// The first column of every table row of docs/MESSAGES.md under the headings of the
// tools: the rows of "## Both tools" belong to both programs, the others to the one
// named.
ToolMessages listedMessages()
{
    ToolMessages messages;
    bool inSection = false;
    std::string tool;
    for (const std::string& line : linesOf(textOf(SOURCE_DIR + "/docs/MESSAGES.md"))) {
        if (line.rfind("## ", 0) == 0) {
            tool = line.substr(3);
            inSection = tool == "Both tools" || tool == "skydump" || tool == "skyload";
        } else if (inSection && line.rfind("| `", 0) == 0) {
            size_t end = line.find('`', 3);
            std::string message = line.substr(3, end - 3);
            if (tool == "Both tools" || tool == "skydump")
                messages.skydump.insert(message);
            if (tool == "Both tools" || tool == "skyload")
                messages.skyload.insert(message);
        }
    }
    return messages;
}

// The text of the adjacent string literals starting at `pos`, with C escapes of the
// messages ("\n", "\"", "\\") undone. Stops at the first character that is neither
// white space nor the start of another literal.
std::string literalsAt(const std::string& code, size_t pos)
{
    std::string text;
    while (pos < code.size()) {
        if (std::isspace(static_cast<unsigned char>(code[pos]))) {
            ++pos;
            continue;
        }
        if (code[pos] != '"')
            break;
        for (++pos; pos < code.size() && code[pos] != '"'; ++pos) {
            if (code[pos] == '\\' && pos + 1 < code.size()) {
                ++pos;
                text += code[pos] == 'n' ? '\n' : code[pos];
            } else {
                text += code[pos];
            }
        }
        ++pos;
    }
    return text;
}

struct CodeMessage {
    std::string format; // as printed, without its "\n"
    std::string file;
};

// Every format printed with printf, or with fprintf to standard error, in the programs'
// sources under `dir`, other than one made only of a conversion (the banner, printed
// through "%s").
std::vector<CodeMessage> codeMessages(const std::string& dir)
{
    std::vector<CodeMessage> found;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(SOURCE_DIR + "/" + dir)) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::string code = textOf(entry.path().string());
        for (size_t pos = code.find("printf("); pos != std::string::npos;
             pos = code.find("printf(", pos + 1)) {
            if (pos > 0 && code[pos - 1] == 'n') // snprintf formats text, it prints nothing
                continue;
            size_t formatAt = pos + 7;
            // fprintf's format follows the stream, which must be standard error: a message
            // printed elsewhere would escape this test.
            if (pos > 0 && code[pos - 1] == 'f') {
                size_t comma = code.find(',', formatAt);
                EXPECT_EQ(code.substr(formatAt, comma - formatAt), "stderr")
                    << entry.path() << " prints with fprintf to another stream";
                formatAt = comma + 1;
            }
            std::string format = literalsAt(code, formatAt);
            if (!format.empty() && format.back() == '\n')
                format.pop_back();
            if (format.empty() || std::regex_match(format, std::regex("%[a-z]+")))
                continue;
            found.push_back({format, entry.path().lexically_relative(SOURCE_DIR).string()});
        }
    }
    return found;
}

// A pattern that a message's README form matches: each conversion stands for a word
// (`PATH`, `N`) or a number of the README's text.
std::regex patternOf(const std::string& format)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    static const std::regex conversion("%l*[dus]");
    std::string escaped = std::regex_replace(format, special, R"(\$&)");
    return std::regex(std::regex_replace(escaped, conversion, ".+"));
}

// Each message of `printed` matches a message of `listed`, or, for the shared code, one
// of either tool's (some shared code serves only one of them, such as the write-back).
void expectListed(const std::vector<CodeMessage>& printed, const std::set<std::string>& listed,
                  const std::set<std::string>& alsoListed, const char* tools)
{
    for (const CodeMessage& message : printed) {
        std::regex pattern = patternOf(message.format);
        bool matched = false;
        for (const std::set<std::string>* entries : {&listed, &alsoListed})
            for (const std::string& entry : *entries)
                matched = matched || std::regex_match(entry, pattern);
        EXPECT_TRUE(matched) << message.file << " prints \"" << message.format
                             << "\", which docs/MESSAGES.md does not list for " << tools;
    }
}

TEST(Messages, EveryPrintedMessageIsListedUnderItsTool)
{
    ToolMessages readme = listedMessages();
    ASSERT_FALSE(readme.skydump.empty()) << "no messages table found in docs/MESSAGES.md";
    std::vector<CodeMessage> common = codeMessages("common");
    ASSERT_FALSE(common.empty()) << "no printf found under common/";
    expectListed(common, readme.skydump, readme.skyload, "either tool");
    expectListed(codeMessages("export"), readme.skydump, {}, "skydump");
    expectListed(codeMessages("import"), readme.skyload, {}, "skyload");
}

std::string manPage(const char* tool)
{
    return SOURCE_DIR + "/docs/" + tool + ".1";
}

TEST(ManPages, RenderWithoutWarnings)
{
    if (!haveProgram("groff"))
        GTEST_SKIP() << "groff is not installed (apt-get install groff)";
    for (const char* tool : {"skydump", "skyload"}) {
        ToolRun run = runCommand({"groff", "-ww", "-man", "-z", manPage(tool)});
        EXPECT_EQ(run.status, 0) << tool;
        EXPECT_EQ(run.err, "") << tool;
        EXPECT_EQ(run.out, "") << tool;
    }
}

// The page as a reader sees it, one paragraph to a line (a very long line, and no
// hyphenation), without bold or italics.
std::vector<std::string> renderedLines(const std::string& page)
{
    ToolRun run =
        runCommand({"groff", "-man", "-Tutf8", "-P-cbou", "-rLL=2000n", "-rHY=0", "-ww", page});
    EXPECT_EQ(run.status, 0) << page;
    EXPECT_EQ(run.err, "") << page;
    return linesOf(run.out);
}

size_t indentOf(const std::string& line)
{
    return line.find_first_not_of(' ');
}

// The tags of the DIAGNOSTICS section: each line that is followed by a more indented one.
std::set<std::string> diagnostics(const std::vector<std::string>& lines)
{
    std::set<std::string> tags;
    size_t i = 0;
    while (i < lines.size() && lines[i] != "DIAGNOSTICS")
        ++i;
    for (++i; i + 1 < lines.size() && (lines[i].empty() || lines[i][0] == ' '); ++i) {
        if (lines[i].empty() || lines[i + 1].empty())
            continue;
        if (indentOf(lines[i + 1]) > indentOf(lines[i]))
            tags.insert(lines[i].substr(indentOf(lines[i])));
    }
    return tags;
}

TEST(ManPages, DiagnosticsListExactlyTheListedMessagesOfTheirTool)
{
    if (!haveProgram("groff"))
        GTEST_SKIP() << "groff is not installed (apt-get install groff)";
    ToolMessages readme = listedMessages();
    struct Page {
        const char* tool;
        const std::set<std::string>& messages;
    };
    for (const Page& page : {Page{"skydump", readme.skydump}, Page{"skyload", readme.skyload}}) {
        std::set<std::string> tags = diagnostics(renderedLines(manPage(page.tool)));
        ASSERT_FALSE(tags.empty()) << page.tool << ": no DIAGNOSTICS section";
        for (const std::string& message : page.messages)
            EXPECT_TRUE(tags.count(message)) << page.tool << ".1 lacks \"" << message << "\"";
        for (const std::string& tag : tags)
            EXPECT_TRUE(page.messages.count(tag))
                << page.tool << ".1 lists \"" << tag << "\", which docs/MESSAGES.md does not";
    }
}

// The README's short table of the messages a player meets most quotes each as the full
// list has it.
TEST(Messages, TheReadmesShortTableQuotesListedMessages)
{
    ToolMessages listed = listedMessages();
    int quoted = 0;
    bool inTable = false;
    for (const std::string& line : linesOf(textOf(SOURCE_DIR + "/README.md"))) {
        if (line.rfind("## ", 0) == 0)
            inTable = line == "## Messages you may meet";
        else if (inTable && line.rfind("| `", 0) == 0) {
            std::string message = line.substr(3, line.find('`', 3) - 3);
            ++quoted;
            EXPECT_TRUE(listed.skydump.count(message) || listed.skyload.count(message))
                << "README.md quotes \"" << message << "\", which docs/MESSAGES.md does not list";
        }
    }
    EXPECT_GT(quoted, 0) << "no table under \"## Messages you may meet\" in README.md";
}

TEST(ManPages, HaveTheSectionsOfAManualPage)
{
    if (!haveProgram("groff"))
        GTEST_SKIP() << "groff is not installed (apt-get install groff)";
    const std::vector<std::string> sections = {"NAME",    "SYNOPSIS",    "DESCRIPTION",
                                               "OPTIONS", "EXIT STATUS", "DIAGNOSTICS",
                                               "FILES",   "EXAMPLES",    "SEE ALSO"};
    for (const char* tool : {"skydump", "skyload"}) {
        std::vector<std::string> found;
        std::string seeAlso;
        std::vector<std::string> lines = renderedLines(manPage(tool));
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].empty() && std::isupper(static_cast<unsigned char>(lines[i][0])) &&
                lines[i].find('(') == std::string::npos)
                found.push_back(lines[i]);
            if (lines[i] == "SEE ALSO" && i + 1 < lines.size())
                seeAlso = lines[i + 1];
        }
        EXPECT_EQ(found, sections) << tool;
        EXPECT_NE(seeAlso.find("pbm(5)"), std::string::npos) << tool << ": " << seeAlso;
    }
}

// The lines of the ```sh blocks of `markdown` under the "## " heading `section` (all the
// document's blocks when `section` is empty).
std::vector<std::string> shellLines(const std::string& markdown, const std::string& section)
{
    std::vector<std::string> lines;
    bool inSection = section.empty();
    bool inBlock = false;
    for (const std::string& line : linesOf(markdown)) {
        if (!inBlock && line.rfind("## ", 0) == 0 && !section.empty())
            inSection = line == "## " + section;
        else if (!inBlock && line == "```sh")
            inBlock = true;
        else if (inBlock && line == "```")
            inBlock = false;
        else if (inBlock && inSection)
            lines.push_back(line);
    }
    return lines;
}

// The guided example promises to write only under guide/: every path it names is a
// program of the demo build or a file there, never a tracked file of the clone.
TEST(Readme, GuidedExampleWritesOnlyUnderGuide)
{
    std::vector<std::string> lines = shellLines(textOf(SOURCE_DIR + "/docs/GUIDE.md"), "");
    ASSERT_FALSE(lines.empty()) << "no commands in docs/GUIDE.md";
    for (const std::string& line : lines) {
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (word.find('/') != std::string::npos) {
                EXPECT_TRUE(word.rfind("guide/", 0) == 0 || word.rfind("build-demo/", 0) == 0)
                    << word << " in: " << line;
            }
    }
}

// The commands of the README and of the guided example work for root on a machine
// without sudo; a user who is not root puts sudo in front, as the README says.
TEST(Readme, CommandsDoNotNeedSudo)
{
    for (const char* document : {"/README.md", "/docs/GUIDE.md"})
        for (const std::string& line : shellLines(textOf(SOURCE_DIR + document), ""))
            EXPECT_EQ(line.find("sudo "), std::string::npos) << document << ": " << line;
}

// GitHub's anchor of a heading: lower case, punctuation other than '-' dropped, spaces
// turned into '-'.
std::string anchorOf(const std::string& heading)
{
    std::string anchor;
    for (char c : heading) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_')
            anchor += char(std::tolower(u));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

std::set<std::string> anchorsOf(const std::string& markdown)
{
    std::set<std::string> anchors;
    bool inBlock = false;
    for (const std::string& line : linesOf(markdown)) {
        if (line.rfind("```", 0) == 0)
            inBlock = !inBlock;
        else if (!inBlock && line.rfind("#", 0) == 0)
            anchors.insert(anchorOf(line.substr(line.find(' ') + 1)));
    }
    return anchors;
}

// Moving a section from one document to another breaks the links to it: every link of
// the README and of every document under docs/ to a file of the tree, or to a heading,
// finds it.
TEST(Readme, LinksFindTheirFilesAndHeadings)
{
    static const std::regex link(R"(\]\(([^)#]*)(#[^)]*)?\))");
    std::vector<std::string> documents = {"README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIR + "/docs"))
        if (entry.path().extension() == ".md")
            documents.push_back("docs/" + entry.path().filename().string());
    for (const std::string& document : documents) {
        std::filesystem::path path = std::filesystem::path(SOURCE_DIR) / document;
        std::string text = textOf(path.string());
        ASSERT_FALSE(text.empty()) << document;
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            std::string file = (*it)[1];
            std::string anchor = (*it)[2];
            if (file.rfind("http", 0) == 0)
                continue;
            std::filesystem::path target = file.empty() ? path : path.parent_path() / file;
            EXPECT_TRUE(std::filesystem::exists(target)) << document << " links to " << file;
            if (!anchor.empty() && target.extension() == ".md") {
                EXPECT_TRUE(anchorsOf(textOf(target.string())).count(anchor.substr(1)))
                    << document << " links to " << file << anchor << ", a heading it lacks";
            }
        }
    }
}

} // namespace
