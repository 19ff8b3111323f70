// The bundle tool's example (docs/bundle-tool.md), taken from the page: its asset
// folder is made, its dependency file written and its commands run by the
// real program, so the example cannot drift from what the tool does.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a wrong path fails at the caller's
// expectation.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The indented blocks of the markdown page `file`, each as its lines; fenced
// blocks (the static host's configuration) are not the example's.
std::vector<std::vector<std::string>> Blocks(const fs::path& file) {
    std::istringstream in(ReadText(file));
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> block;
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        // The opening fence and the lines inside are skipped below; the closing fence falls
        // through and, being unindented, ends a block like other text.
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced) continue;
        if (line.rfind("    ", 0) == 0) {
            block.push_back(line.substr(4));
            continue;
        }
        // A blank line counts as unindented, so it splits a block in two. A block is stored only
        // here, once such a line follows it.
        if (!block.empty()) blocks.push_back(block);
        block.clear();
    }
    return blocks;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(BundleToolReadme, TheExampleBuildsAndVerifies) {
    const auto blocks = Blocks(VELDER_BUNDLE_TOOL_DOC);
    // The blocks are taken by position, so a further indented block on the page, or a blank line
    // inside one, changes the count and stops the test here.
    ASSERT_EQ(blocks.size(), 3u) << "the example was not found in " VELDER_BUNDLE_TOOL_DOC;
    const auto& files = blocks[0];
    const auto& dependencies = blocks[1];
    const auto& commands = blocks[2];

    testing_support::ScratchDir dir;
    for (const auto& file : files) {
        ASSERT_TRUE(StartsWith(file, "assets/")) << file;
        const fs::path path = dir / file;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        // Only the dependency file's content comes from the page. The other files get filler, with
        // the path inside the generic one so that two assets differ.
        if (path.filename() == "dependencies.txt") {
            for (const auto& line : dependencies) out << line << "\n";
        } else if (path.extension() == ".scene") {
            out << "velder-scene 1\nobject Player\n";
        } else {
            out << "{\"asset\":\"" << file << "\"}";
        }
    }
    for (const auto& command : commands) {
        ASSERT_TRUE(StartsWith(command, "velder_bundles ")) << command;
        // Each std::system call starts its own shell, so every command changes folder again. The
        // cut leaves the space after the program's name: velder_bundles verify x becomes the
        // quoted binary path followed by verify x.
        const std::string line = "cd '" + dir.Path().string() + "' && '" + VELDER_BUNDLES_BINARY + "'" +
                                 command.substr(std::string("velder_bundles").size()) + " > out.txt 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << command << "\n" << ReadText(dir / "out.txt");
    }
    const fs::path version = dir / "published" / "main_assets" / "Android" / "1.0.0";
    for (const char* name : {"main_assets.json", "first_run.json", "common", "stage_1", "title"}) {
        EXPECT_TRUE(fs::is_regular_file(version / name)) << name;
    }
    // Every command truncates out.txt, so this is the output of the page's last command.
    EXPECT_NE(ReadText(dir / "out.txt").find("valid: main_assets 1.0.0, 3 bundles"), std::string::npos);
}

TEST(BundleToolReadme, ARefusedBuildExitsOneAndSaysWhy) {
    testing_support::ScratchDir dir;
    fs::create_directories(dir / "assets" / "title");
    std::ofstream(dir / "assets" / "title" / "t.txt") << "t";
    // No common folder is made, so title names a missing bundle. The temporary stream closes at
    // the end of its statement, so the file is complete before the tool runs.
    std::ofstream(dir / "assets" / "dependencies.txt") << "title: common\n";
    const std::string line = "cd '" + dir.Path().string() + "' && '" + VELDER_BUNDLES_BINARY +
                             "' build assets --identity main_assets --version 1 --out published > out.txt 2>&1";
    const int status = std::system(line.c_str());
    // The value from std::system is a wait status; WEXITSTATUS means something only after a normal
    // exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string out = ReadText(dir / "out.txt");
    EXPECT_NE(out.find("velder_bundles: bundle title depends on common, which does not exist"), std::string::npos) << out;
    EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "published" / "main_assets" / "Android" / "1"));
}

TEST(BundleToolCommandLine, FormatAndLevelTakeOnlyWhatTheToolWrites) {
    testing_support::ScratchDir dir;
    fs::create_directories(dir / "assets" / "title");
    std::ofstream(dir / "assets" / "title" / "t.txt") << "t";
    struct Case {
        const char* options;
        int status;
    } cases[] = {
        {"--format 1", 0}, {"--format 2 --level 1", 0}, {"--format 3", 2}, {"--level 0", 2}, {"--level 20", 2},
    };
    int run = 0;
    for (const auto& c : cases) {
        // The counter gives the cases versions 1 to 5 in the one published folder, so no case asks
        // for a version that an earlier one built.
        const std::string line = "cd '" + dir.Path().string() + "' && '" + VELDER_BUNDLES_BINARY +
                                 "' build assets --identity main_assets --version " + std::to_string(++run) +
                                 " --out published " + c.options + " > out.txt 2>&1";
        const int status = std::system(line.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.options;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.options << "\n" << ReadText(dir / "out.txt");
    }
}

}  // namespace
