// The README and the docs pages as a newcomer reads them: a link that leads
// nowhere, a page nothing links to or a README that lost its two first
// commands is caught here rather than by the next reader.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const fs::path kSource = VELDER_SOURCE_DIR;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pages a reader meets: the README, the server's README and docs/*.md
// (the API reference's front page is Doxygen's, with links of its own kind).
std::vector<fs::path> Pages() {
    std::vector<fs::path> pages = {kSource / "README.md", kSource / "server" / "README.md"};
    for (const auto& entry : fs::directory_iterator(kSource / "docs")) {
        if (entry.path().extension() == ".md" && entry.path().filename() != "mainpage.md") pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

// The targets of the page's inline links, "[text](target)", outside code spans
// and indented code blocks.
std::vector<std::string> LinkTargets(const std::string& markdown) {
    static const std::regex link(R"(\]\(([^)\s]+)\))");
    std::vector<std::string> targets;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    ", 0) == 0) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) targets.push_back((*it)[1]);
    }
    return targets;
}

// The anchor a heading gets: lower case, punctuation dropped, spaces as "-".
std::string Anchor(const std::string& heading) {
    std::string anchor;
    for (char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ') anchor += '-';
    }
    return anchor;
}

std::set<std::string> Anchors(const std::string& markdown) {
    std::set<std::string> anchors;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '#') continue;
        const auto text = line.find_first_not_of('#');
        if (text == std::string::npos || line[text] != ' ') continue;
        anchors.insert(Anchor(line.substr(text + 1)));
    }
    return anchors;
}

bool IsExternal(const std::string& target) { return target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0; }

// What the build makes (the API reference) is not there in a fresh clone.
bool IsBuildOutput(const fs::path& resolved) {
    const auto relative = resolved.lexically_relative(kSource);
    return !relative.empty() && *relative.begin() == "build";
}

TEST(DocsLinks, EveryLinkOfEveryPageLeadsToAFileAndHeadingThatExist) {
    for (const auto& page : Pages()) {
        SCOPED_TRACE(page.string());
        const std::string text = ReadText(page);
        ASSERT_FALSE(text.empty());
        for (const auto& target : LinkTargets(text)) {
            if (IsExternal(target)) continue;
            const auto hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path resolved = file.empty() ? page : (page.parent_path() / file).lexically_normal();
            if (IsBuildOutput(resolved)) continue;
            ASSERT_TRUE(fs::exists(resolved)) << "link to " << target;
            if (hash != std::string::npos) {
                EXPECT_TRUE(Anchors(ReadText(resolved)).count(target.substr(hash + 1))) << "no heading for " << target;
            }
        }
    }
}

TEST(DocsLinks, TheReadmeLeadsToEveryDocsPage) {
    const auto targets = LinkTargets(ReadText(kSource / "README.md"));
    for (const auto& page : Pages()) {
        if (page.parent_path().filename() != "docs") continue;
        const std::string link = "docs/" + page.filename().string();
        EXPECT_NE(std::find(targets.begin(), targets.end(), link), targets.end()) << "README has no link to " << link;
    }
}

TEST(DocsLinks, TheReadmeShowsTheTwoFirstCommands) {
    const std::string readme = ReadText(kSource / "README.md");
    EXPECT_THAT(readme, HasSubstr("\n    ./dev demo "));
    EXPECT_THAT(readme, HasSubstr("\n    ./dev test "));
}

// The anchor rule on the headings the pages use.
TEST(DocsLinks, AHeadingsAnchorIsItsTextInLowerCaseWithDashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Commands", "commands"},
        {"Using Velder in your game", "using-velder-in-your-game"},
        {"Fuzzing, kill campaigns and hostile answers", "fuzzing-kill-campaigns-and-hostile-answers"},
        {"Script lines (input)", "script-lines-input"},
        {"End-to-end test", "end-to-end-test"},
    };
    for (const auto& [heading, anchor] : cases) EXPECT_EQ(Anchor(heading), anchor) << heading;
}

}  // namespace
