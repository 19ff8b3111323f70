// The demo program (what ./dev demo runs) as a process, its whole story on
// the headless shell: here what its asset-bundle chapters tell. The bundles
// the story published stay in the kept directory, checked by the bundle tool.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/demo/session/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using mirlo_demo::ChildProcess;
using testing::HasSubstr;
using testing::Not;

// Runs the demo once for the whole fixture and lets the tests search the finished run's output and
// exit status. Order is proved by searching forward from the previous hit, so a step told too
// early does not count. The kept directory outlives the demo process, which lets the last fixture
// test hand the published bundles to the bundle tool. The failure test stands outside the fixture
// because it needs a run with other arguments. LinesOf keeps a last line that has no newline and
// adds no empty line after a final one.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const auto end = text.find('\n', from);
        // Without a newline `end` is npos, and the huge count left by the subtraction is cut by
        // substr to the rest of the text.
        lines.push_back(text.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

class DemoStoryTest : public ::testing::Test {
protected:
    // Once per suite, before its first test, since a whole story is too slow to repeat. The
    // scratch directory comes first because the demo's arguments contain its path.
    static void SetUpTestSuite() {
        scratch_ = new testing_support::ScratchDir;
        ChildProcess::Launch demo;
        demo.program = MIRLO_DEMO_BINARY;
        demo.arguments = {"--fps", "240", "--keep", (*scratch_ / "kept").string()};
        run_ = new ChildProcess::Finished(ChildProcess::RunToEnd(demo, std::chrono::seconds(100)));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete scratch_;
    }

    // Where `text` is first told after `from`; npos when not.
    static std::size_t Told(const std::string& text, std::size_t from = 0) { return run_->output.find(text, from); }

    // Static because gtest builds a new fixture object for each test; these pointers carry the one
    // run across them. The tests only read it, so they do not depend on their order.
    static testing_support::ScratchDir* scratch_;
    static ChildProcess::Finished* run_;
};

testing_support::ScratchDir* DemoStoryTest::scratch_ = nullptr;
ChildProcess::Finished* DemoStoryTest::run_ = nullptr;

TEST_F(DemoStoryTest, TheFirstListsAPreloadAnAssetAndASceneAreToldInOrder) {
    const std::vector<std::string> steps = {
        "Asset bundles: the game team publishes its bundles",
        "velder_bundles: built 3 bundles",
        "velder_bundles: preload list bundles/main_assets/Android/1.0.0/first_run.json",
        "shell  the asset-bundle lists are on the device (ListDownloaded)",
        "the preload will fetch 3 bundles (main_assets_bundle main_assets_music main_assets_pictures)",
        "preload [",
        "the preload of main_assets/Android/1.0.0/first_run.json ended",
        "loaded greeting.txt out of its bundle (platform.TextAsset): \"welcome to mirlo\"",
        "the greeting came out of the bundle cache",
        "the scene harbour.scene out of a bundle is loaded",
    };
    std::size_t at = 0;
    for (const auto& step : steps) {
        const auto found = Told(step, at);
        ASSERT_NE(found, std::string::npos) << "not told after the step before: " << step << "\n" << run_->output;
        // The next search starts at the beginning of this hit, not after it, so two steps may lie
        // in one line. Two equal steps in a row would match the same place and prove nothing.
        at = found;
    }
    // Searched from the start of the output, so the place of this server line among the steps does
    // not matter.
    EXPECT_NE(Told("answered GET /bundles/main_assets/Android/1.0.0/main_assets.json -> 200"), std::string::npos)
        << run_->output;
}

TEST_F(DemoStoryTest, ThePreloadsBarMovesWithEachBundleUpTo100Percent) {
    std::vector<int> percents;
    for (const auto& line : LinesOf(run_->output)) {
        // The first run's bar (the update's preload of 1.0.1 draws one of its own).
        const auto bar = line.find("shell  preload [");
        if (bar == std::string::npos || line.find(" of 3 bundles") == std::string::npos) continue;
        const auto close = line.find("] ", bar);
        ASSERT_NE(close, std::string::npos) << line;
        percents.push_back(std::stoi(line.substr(close + 2)));
    }
    // One step per bundle of the run, never back, full at the end.
    ASSERT_EQ(percents.size(), 3u) << run_->output;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run_->output;
    EXPECT_LT(percents.front(), 100);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_THAT(run_->output, HasSubstr("preload [####################] 100%  "));
    EXPECT_THAT(run_->output, HasSubstr(" bytes, 3 of 3 bundles"));
}

// The story lines the demo's page (docs/demo.md) shows (its indented lines told by someone).
std::vector<std::string> ReadmeStoryLines() {
    std::ifstream in(VELDER_DEMO_DOC);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    shell  ", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
}

TEST_F(DemoStoryTest, TheProgressBarTheReadmeShowsIsTheStorys) {
    const auto shown = ReadmeStoryLines();
    ASSERT_FALSE(shown.empty()) << "the progress bar of " VELDER_DEMO_DOC;
    for (const auto& line : shown) EXPECT_THAT(run_->output, HasSubstr("  " + line + "\n")) << run_->output;
}

TEST_F(DemoStoryTest, ANewVersionPublishedWhileTheShellRunsIsAskedForSwitchedToAndLoaded) {
    const auto chapter = Told("The game team publishes main_assets 1.0.1 while the shell runs");
    ASSERT_NE(chapter, std::string::npos) << run_->output;
    const std::vector<std::string> steps = {
        "velder_bundles: built 3 bundles (",
        " bytes) of main_assets 1.0.1",
        "admin command publish-list main_assets 1.0.1",
        "shows the information page native_app/na_notice.php",
        "asks whether to switch (UsingAssetsAreChanged): the shell says proceed",
        "switched (AlreadyUpdated)",
        "loaded greeting.txt out of its bundle (platform.TextAsset): \"welcome to mirlo: the winter festival has "
        "begun\"",
        "the shell preloads first_run of 1.0.1",
        "the preload will fetch 1 bundle (main_assets_pictures)",
        "main_assets_pictures: patch ",
        "the update fetched ",
        "the runtime manifest uses main_assets 1.0.1",
    };
    std::size_t at = chapter;
    for (const auto& step : steps) {
        const auto found = Told(step, at);
        ASSERT_NE(found, std::string::npos) << "not told after the step before: " << step << "\n" << run_->output;
        at = found;
    }
    // The server's log lines come when it wrote them, not in the shell's order.
    for (const char* answered : {"answered GET /bundles/main_assets/Android/1.0.1/main_assets.json -> 200",
                                 "answered GET /bundles/main_assets/Android/1.0.1/main_assets_bundle -> 200"})
        EXPECT_NE(Told(answered, chapter), std::string::npos) << answered << "\n" << run_->output;
}

TEST_F(DemoStoryTest, TheUpdateFetchesOnlyTheChangedBundleAndSaysWhatEachCost) {
    const auto chapter = Told("The game team publishes main_assets 1.0.1 while the shell runs");
    ASSERT_NE(chapter, std::string::npos) << run_->output;
    for (const char* cost : {"main_assets_bundle: whole ", "main_assets_music: from the cache",
                             "main_assets_pictures: patch "})
        EXPECT_NE(Told(cost, chapter), std::string::npos) << cost << "\n" << run_->output;
    // The unchanged bundle (192 KiB) never goes over the wire again, the touched-up
    // picture's (320 KiB) comes as a patch of the one held.
    const auto summary = Told("the update fetched ", chapter);
    ASSERT_NE(summary, std::string::npos) << run_->output;
    const std::string line = run_->output.substr(summary, run_->output.find('\n', summary) - summary);
    EXPECT_THAT(line, testing::MatchesRegex("the update fetched [0-9.]+ KiB; a whole download of its bundles would "
                                            "have cost 51[0-9] KiB"));
    for (const char* name : {"main_assets_music", "main_assets_pictures"})
        EXPECT_EQ(Told(std::string("/main_assets/Android/1.0.1/") + name + " -> ", chapter), std::string::npos)
            << name << "\n" << run_->output;
}

// The text of the chapter whose title starts with `title`, up to the next chapter.
std::string ChapterText(const std::string& output, const std::string& title) {
    for (std::size_t at = output.find(". " + title); at != std::string::npos;) {
        const auto lineStart = output.rfind('\n', at);
        const auto end = output.find("\n\n", at);
        return output.substr(lineStart == std::string::npos ? 0 : lineStart, end == std::string::npos ? std::string::npos : end - lineStart);
    }
    return {};
}

// What a step sets going (a fade of the music) is told in that step's
// chapter, not in the one that happens to run the next frames.
TEST_F(DemoStoryTest, EachChapterTellsTheEventsItSetGoing) {
    const struct {
        const char* chapter;
        std::vector<std::string> lines;
    } chapters[] = {
        {"Log in with the demo account", {"shell  plays BgmMain bgm_main", "shell  stops BgmTitle bgm_title"}},
        {"A music change", {"shell  plays BgmShop bgm_shop", "shell  stops BgmMain bgm_main"}},
    };
    for (const auto& c : chapters) {
        const std::string text = ChapterText(run_->output, c.chapter);
        ASSERT_FALSE(text.empty()) << c.chapter << "\n" << run_->output;
        for (const auto& line : c.lines) EXPECT_THAT(text, HasSubstr(line)) << c.chapter << "\n" << run_->output;
    }
    for (const char* quiet : {"Footer buttons:", "Buy 100 coins"}) {
        const std::string text = ChapterText(run_->output, quiet);
        ASSERT_FALSE(text.empty()) << quiet << "\n" << run_->output;
        EXPECT_THAT(text, Not(HasSubstr("shell  stops "))) << quiet << "\n" << run_->output;
    }
}

// The story says which id is the device's and which the account's, and tells
// the framework's readiness in words, not as a raw log line.
TEST_F(DemoStoryTest, TheDeviceAndTheAccountAreNamedAndPurchasesReadyIsToldInWords) {
    EXPECT_THAT(run_->output, HasSubstr("note   the device's id is "));
    EXPECT_THAT(run_->output, HasSubstr("note   the account's id is "));
    EXPECT_THAT(run_->output, HasSubstr("a purchase names the device's id as its viewer, not the account's id "));
    EXPECT_THAT(run_->output, HasSubstr("shell  purchases are ready: "));
    EXPECT_THAT(run_->output, Not(HasSubstr("PurchaseRouter OnPurchaseReady")));
    EXPECT_THAT(run_->output, HasSubstr("the bar fills by the bytes the lists give for the bundles (524511 in all)"));
}

TEST_F(DemoStoryTest, TheStoryEndsWellAndTheBundlesItPublishedAreValid) {
    EXPECT_EQ(run_->status, 0) << run_->output;
    EXPECT_THAT(run_->output, HasSubstr("\ndemo finished.\n"));
    // Both main_assets versions are listed, so publishing 1.0.1 must leave 1.0.0 valid beside it.
    // The checks in the loop are not fatal, so one bad list does not hide the others.
    for (const char* list : {"main_assets/Android/1.0.0", "main_assets/Android/1.0.1", "sub_assets/Android/1.0.0",
                             "scenes/Android/1.0.0"}) {
        ChildProcess::Launch verify;
        verify.program = VELDER_BUNDLES_BINARY;
        verify.arguments = {"verify", (*scratch_ / "kept" / "bundles" / list).string(), "--quiet"};
        const auto checked = ChildProcess::RunToEnd(verify, std::chrono::seconds(20));
        EXPECT_EQ(checked.status, 0) << list << ":\n" << checked.output;
        EXPECT_THAT(checked.output, HasSubstr("valid: ")) << list;
    }
}

// A step that cannot happen ends the story with its reason, and the demo
// still stops its server cleanly.
TEST(DemoStoryFailureTest, ABundleToolThatDoesNotRunEndsTheStoryWithItsReason) {
    testing_support::ScratchDir scratch;
    ChildProcess::Launch demo;
    demo.program = MIRLO_DEMO_BINARY;
    // Nothing creates this path, so the tool cannot be started; the same path is expected again in
    // the reason below.
    demo.arguments = {"--fps", "240", "--bundle-tool", (scratch / "no_such_tool").string()};
    const auto run = ChildProcess::RunToEnd(demo, std::chrono::seconds(100));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("the demo stopped: the bundle tool " + (scratch / "no_such_tool").string() +
                                      " did not run"));
    EXPECT_THAT(run.output, testing::Not(HasSubstr("did not stop cleanly")));
    EXPECT_THAT(run.output, HasSubstr("\ndemo failed.\n"));
}

}  // namespace
