/*
 * Pins down how one script line and the command line of the desktop shell are parsed, without
 * opening a window. Both parsers return a variant, so each test first looks at which alternative
 * it holds and then at the values inside. A line with a desktop verb carries its argument in text,
 * while a line of the shared script language arrives already parsed in shared. Refused script
 * lines come back as a string, refused options as a CommandLineEnd.
 */
#include "apps/mirlo_desktop/desktop_script_line.h"

#include <gtest/gtest.h>

#include "apps/mirlo_desktop/desktop_options.h"

namespace {

using mirlo_desktop::DesktopScriptLine;
using Kind = DesktopScriptLine::Kind;

TEST(DesktopScriptLineTest, TheDesktopLinesAndTheSharedOnes) {
    // After the verb exactly one space is dropped, so "js  two spaces kept" gives a text that
    // still begins with a space. A trailing carriage return is removed, as "shot.png\r" shows.
    const struct {
        const char* line;
        Kind kind;
        const char* text;
    } cases[] = {
        {"js document.querySelector('a').click();", Kind::JavaScript, "document.querySelector('a').click();"},
        {"js  two spaces kept", Kind::JavaScript, " two spaces kept"},
        {"snapshot /tmp/window.png", Kind::Snapshot, "/tmp/window.png"},
        {"snapshot shot.png\r", Kind::Snapshot, "shot.png"},
        {"message se", Kind::Shared, ""},
        {"jsx 1", Kind::Shared, ""},  // not the js verb: the shared parser decides (and refuses below)
    };
    for (const auto& c : cases) {
        auto parsed = mirlo_desktop::ParseDesktopScriptLine(c.line);
        // This row expects a refusal, so it has to leave the loop before the assertion below,
        // which would end the whole test. Its kind and text in the table are not compared.
        if (std::string(c.line).rfind("jsx", 0) == 0) {
            EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << "an unknown verb";
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DesktopScriptLine>(parsed)) << c.line;
        const auto& line = std::get<DesktopScriptLine>(parsed);
        EXPECT_EQ(line.kind, c.kind) << c.line;
        // For shared lines the table's text is a placeholder; what they carry is checked through
        // shared after the loop.
        if (c.kind != Kind::Shared) {
            EXPECT_EQ(line.text, c.text) << c.line;
        }
    }
    auto message = std::get<DesktopScriptLine>(mirlo_desktop::ParseDesktopScriptLine("message se"));
    EXPECT_EQ(message.shared.kind, mirlo_script::ScriptLine::Kind::Message);
    EXPECT_EQ(message.shared.text, "se");
}

TEST(DesktopScriptLineTest, DesktopLinesNeedTheirArgument) {
    // A verb followed by just its separating space counts as having no argument, the same as the
    // bare verb.
    for (const char* line : {"js", "js ", "snapshot", "snapshot "}) {
        auto parsed = mirlo_desktop::ParseDesktopScriptLine(line);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << line;
    }
}

TEST(DesktopOptionsTest, TheWindowSizeAndTheDriversOptions) {
    // The program name goes in before the pointers are taken, because inserting moves the strings
    // that argv points to.
    const auto parse = [](std::vector<std::string> args) {
        args.insert(args.begin(), "mirlo_desktop");
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        return mirlo_desktop::ParseDesktopOptions(static_cast<int>(argv.size()), argv.data());
    };
    auto options = parse({"--fps", "30", "--window", "360x640", "--server", "http://h/tq_mirlo/", "s.txt"});
    ASSERT_TRUE(std::holds_alternative<mirlo_desktop::DesktopOptions>(options));
    const auto& parsed = std::get<mirlo_desktop::DesktopOptions>(options);
    EXPECT_EQ(parsed.window.width, 360);
    EXPECT_EQ(parsed.window.height, 640);
    EXPECT_EQ(parsed.shell.fps, 30);
    EXPECT_EQ(parsed.shell.script, std::filesystem::path("s.txt"));
    EXPECT_EQ(std::get<mirlo_desktop::DesktopOptions>(parse({})).window.width, 405) << "a phone's shape by default";
    // The cases are a missing value, a missing height, a missing width, a size too small, a third
    // dimension, a size too large and an unknown option. The first element spells out its type so
    // that the bare lists after it can be deduced.
    for (auto bad : {std::vector<std::string>{"--window"}, {"--window", "360"}, {"--window", "x640"},
                     {"--window", "10x10"}, {"--window", "360x640x2"}, {"--window", "99999x640"}, {"--nope"}})
        EXPECT_TRUE(std::holds_alternative<mirlo_apps::CommandLineEnd>(parse(bad))) << testing::PrintToString(bad);
}

}  // namespace
