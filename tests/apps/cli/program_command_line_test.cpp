/*
 * Runs the built programs through the shell and checks how their command lines behave: help and
 * version on standard output with status 0, refused arguments on standard error with status 2. The
 * fixture's tests hand a program path and an argument string to RunProgram, which sends both
 * streams to files in the test's scratch folder and returns their text with the exit status. The
 * last test starts no program and calls the URL check directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/cli/command_line.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

struct Outcome {
    // No program can exit with -1, so an Outcome that was never filled in matches no expected
    // status.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end (standard input from /dev/null), output in files.
Outcome RunProgram(const testing_support::ScratchDir& scratch, const std::string& program, const std::string& arguments) {
    // Both files are reused by each run in the same scratch folder and truncated by the shell, so
    // their text is copied into the Outcome before the next run.
    const auto out = scratch / "out.txt";
    const auto err = scratch / "err.txt";
    // The paths are quoted but the arguments are not: the shell splits them, so --fps -1 arrives
    // as two arguments, and a caller must quote a path it puts there.
    const std::string command = "'" + program + "' " + arguments + " < /dev/null > '" + out.string() + "' 2> '" +
                                err.string() + "'";
    const int raw = std::system(command.c_str());
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    // A signal becomes 128 plus its number, as common shells report it: signal 11 gives 139, which
    // cannot be taken for the 0 or 2 the tests expect.
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), read(out), read(err)};
}

struct Program {
    const char* name;
    std::string path;
};

const std::vector<Program> kPrograms = {
    {"mirlo_headless", MIRLO_HEADLESS_BINARY}, {"mirlo_desktop", MIRLO_DESKTOP_BINARY},
    {"mirlo_demo", MIRLO_DEMO_BINARY},         {"mirlo_demo_server", MIRLO_DEMO_SERVER_BINARY},
    {"velder_bundles", VELDER_BUNDLES_BINARY},
};

// GoogleTest makes a new fixture object for each test, so the tests do not share a scratch folder;
// the runs within one test do.
class ProgramCommandLineTest : public ::testing::Test {
protected:
    testing_support::ScratchDir scratch_;
};

TEST_F(ProgramCommandLineTest, HelpAndVersionGoToStandardOutputAndEndWithZero) {
    for (const auto& program : kPrograms) {
        const auto help = RunProgram(scratch_, program.path, "--help");
        EXPECT_EQ(help.status, 0) << program.name;
        EXPECT_THAT(help.out, HasSubstr("Usage: " + std::string(program.name))) << program.name;
        EXPECT_THAT(help.out, HasSubstr("--version")) << program.name;
        EXPECT_THAT(help.err, IsEmpty()) << program.name;

        const auto version = RunProgram(scratch_, program.path, "--version");
        EXPECT_EQ(version.status, 0) << program.name;
        EXPECT_THAT(version.out, StartsWith(std::string(program.name) + " 0.1.0")) << program.name;
        EXPECT_THAT(version.err, IsEmpty()) << program.name;
    }
}

TEST_F(ProgramCommandLineTest, UsageErrorsGoToStandardErrorAndEndWithTwo) {
    struct Case {
        std::string program;
        std::string arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {MIRLO_HEADLESS_BINARY, "--nope", "--nope"},
        {MIRLO_HEADLESS_BINARY, "--fps -1", "--fps"},
        {MIRLO_HEADLESS_BINARY, "--server http://127.0.0.1:8080/tq_mirlo", "must end in \"/\""},
        {MIRLO_HEADLESS_BINARY, "--server 127.0.0.1:8080/tq_mirlo/", "must start with http:// or https://"},
        {MIRLO_HEADLESS_BINARY, "--bundles ftp://127.0.0.1/bundles", "must start with http:// or https://"},
        {MIRLO_HEADLESS_BINARY, "--backend sideways", "--backend"},
        {MIRLO_HEADLESS_BINARY, "a.script b.script", "b.script"},
        {MIRLO_DESKTOP_BINARY, "--window 10x10", "WIDTHxHEIGHT"},
        {MIRLO_DESKTOP_BINARY, "--server http://h/x", "must end in \"/\""},
        {MIRLO_DEMO_BINARY, "--scale many", "--scale"},
        {MIRLO_DEMO_BINARY, "--purchase-twice", "--purchase-twice"},
        {MIRLO_DEMO_SERVER_BINARY, "", "subcommand"},
        {MIRLO_DEMO_SERVER_BINARY, "serve --port seventy", "--port"},
        {MIRLO_DEMO_SERVER_BINARY, "serve", "--data-dir DIR"},
        {MIRLO_DEMO_SERVER_BINARY, "coins", "viewer"},
        {VELDER_BUNDLES_BINARY, "build", "assets"},
        {VELDER_BUNDLES_BINARY, "polish", "subcommand"},
    };
    for (const auto& c : cases) {
        const auto outcome = RunProgram(scratch_, c.program, c.arguments);
        const std::string name = std::filesystem::path(c.program).filename().string() + " " + c.arguments;
        EXPECT_EQ(outcome.status, 2) << name;
        EXPECT_THAT(outcome.err, HasSubstr(c.says)) << name;
        // Whatever the error, the message must also point to --help.
        EXPECT_THAT(outcome.err, HasSubstr("--help")) << name;
        EXPECT_THAT(outcome.out, IsEmpty()) << name;
    }
}

TEST_F(ProgramCommandLineTest, TheDemoRefusesAKeptFolderThatHoldsAnEarlierRun) {
    // The empty server folder inside is enough to make kept not empty.
    std::filesystem::create_directories(scratch_ / "kept" / "server");
    const auto outcome = RunProgram(scratch_, MIRLO_DEMO_BINARY, "--keep '" + (scratch_ / "kept").string() + "'");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_THAT(outcome.err, HasSubstr("the folder is not empty"));
}

TEST(HttpUrlTest, ChecksSchemeHostAndTheEnd) {
    struct Case {
        const char* url;
        mirlo_apps::UrlEnd end;
        bool valid;
    };
    using mirlo_apps::UrlEnd;
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/tq_mirlo/", UrlEnd::Slash, true},
        {"https://game.example/tq_mirlo/", UrlEnd::Slash, true},
        {"http://127.0.0.1:8080/tq_mirlo", UrlEnd::Slash, false},
        {"http://127.0.0.1:8080/bundles", UrlEnd::Any, true},
        {"http:///tq_mirlo/", UrlEnd::Slash, false},
        {"http://", UrlEnd::Any, false},
        {"ftp://host/", UrlEnd::Any, false},
        {"127.0.0.1:8080/", UrlEnd::Any, false},
        {"", UrlEnd::Any, false},
    };
    for (const auto& c : cases) {
        std::string url = c.url;
        // The check answers with an error text, so empty means valid. Under Slash the same URL
        // passes with its final slash and is refused without it, while Any accepts a path that
        // ends without one; a URL with no host is refused under both.
        EXPECT_EQ(mirlo_apps::HttpUrl(c.end)(url).empty(), c.valid) << c.url;
    }
}

}  // namespace
