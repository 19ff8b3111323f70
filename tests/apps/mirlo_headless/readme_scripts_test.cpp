// Every script the headless driver's page (docs/headless-driver.md) shows,
// taken from the page itself and run by the driver against a loopback game
// server that boots and sells, so the examples cannot drift from what the
// driver does.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/script/script_line.h"
#include "tests/apps/mirlo_headless/driver_process.h"

namespace {

using driver_testing::ReadFile;
using driver_testing::RunDriver;

// The indented code blocks of a markdown page, each as its lines without the
// indentation.
std::vector<std::vector<std::string>> IndentedBlocks(const std::string& markdown) {
    std::istringstream in(markdown);
    std::vector<std::vector<std::string>> blocks;
    bool previousBlank = true;
    std::vector<std::string> block;
    auto close = [&] {
        if (!block.empty()) blocks.push_back(block);
        block.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            close();
            previousBlank = true;
            continue;
        }
        const bool indented = line.rfind("    ", 0) == 0;
        if (indented && (previousBlank || !block.empty())) {
            block.push_back(line.substr(4));
        } else {
            close();
        }
        previousBlank = line.empty();
    }
    close();
    return blocks;
}

// The page's scripts: every block but the command line.
std::vector<std::string> ReadmeScripts() {
    std::vector<std::string> scripts;
    for (const auto& block : IndentedBlocks(ReadFile(MIRLO_HEADLESS_DRIVER_DOC))) {
        if (block.front().rfind("./", 0) == 0) continue;
        std::string script;
        for (const auto& line : block) script += line + "\n";
        scripts.push_back(script);
    }
    return scripts;
}

TEST(ReadmeScripts, EveryLineOfEveryScriptIsAnEvent) {
    const auto scripts = ReadmeScripts();
    ASSERT_GE(scripts.size(), 4u) << "the page's examples were not found in " MIRLO_HEADLESS_DRIVER_DOC;
    for (const auto& script : scripts) {
        std::istringstream lines(script);
        for (std::string line; std::getline(lines, line);) {
            const auto parsed = mirlo_script::ParseScriptLine(line);
            EXPECT_TRUE(std::holds_alternative<mirlo_script::ScriptLine>(parsed)) << line;
        }
    }
}

TEST(ReadmeScripts, EveryScriptRunsToItsEndWithoutATimeout) {
    const auto scripts = ReadmeScripts();
    ASSERT_GE(scripts.size(), 4u);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE("page script " + std::to_string(i + 1) + ":\n" + scripts[i]);
        testing_support::TestHttpServer server;
        driver_testing::ScriptGameServer(server);
        testing_support::ScratchDir dir;
        const auto run = RunDriver(
            dir, {"--server", server.Url("/tq_mirlo/"), "--bundles", server.Url("/assetbundles"), "--fps", "240"},
            scripts[i]);
        const std::string& output = run.output;
        EXPECT_EQ(run.status, 0) << run.errors << output;
        EXPECT_EQ(output.find("\ntimeout "), std::string::npos) << output;
        EXPECT_EQ(output.find("untrusted origin"), std::string::npos) << output;
        EXPECT_EQ(output.find("secret-1"), std::string::npos);
    }
}

}  // namespace
