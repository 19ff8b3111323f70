// The story told of the shell's asset-bundle effect lines: the lists, the
// preload's text progress bar, the loads and the switch to a new list.
#include <cstdio>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/demo/story/story_teller.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// The teller writing into memory; Told() is what it wrote so far.
class StoryTellerTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so buffer_ and size_ already hold null and 0
    // when open_memstream takes their addresses, and file_ is open before teller_ receives it.
    // Declaring file_ above them would let their initialisers overwrite what the stream had
    // stored.
    StoryTellerTest() : file_(open_memstream(&buffer_, &size_)), teller_(file_, "http://127.0.0.1:1/tq_mirlo/", false) {}
    ~StoryTellerTest() override {
        // The stream must be closed before the buffer is freed, because closing flushes into that
        // buffer. The memory belongs to the caller of open_memstream, so fclose does not release
        // it. teller_ is destroyed only after this body, when the stream is already gone.
        std::fclose(file_);
        std::free(buffer_);
    }

    std::string Told() {
        // buffer_ and size_ are only up to date after a flush, and later writes may move the
        // buffer, hence the copy. The stream stays open and is not rewound, so each call returns
        // everything told since the test began.
        std::fflush(file_);
        return std::string(buffer_, size_);
    }
    void Shell(std::initializer_list<const char*> lines) {
        for (const char* line : lines) teller_.ShellLine(line);
    }

    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
    mirlo_demo::StoryTeller teller_;
};

TEST_F(StoryTellerTest, APreloadIsDrawnAsABarThatFillsByTheBytesFetched) {
    // Each fraction comes before its byte counts, and the bar shows both: 100 of 400 bytes is 25%,
    // which is 5 of 20 cells. A bundle count derived from the fraction has to round, since 0.333
    // of 3 is 0.999 and cutting the decimals would give 0.
    Shell({"bundles preload-will a b c", "bundles preload-progress 0.333", "bundles preload-bytes 100 400",
           "bundles preload-progress 0.667", "bundles preload-bytes 200 400", "bundles preload-progress 1.000",
           "bundles preload-bytes 400 400", "bundles preloaded main_assets/Android/1.0.0/first_run.json"});
    const auto told = Told();
    EXPECT_THAT(told, HasSubstr("the preload will fetch 3 bundles (a b c); the shell says go"));
    // The match runs across the line break, so the explanation must stand directly above the first
    // bar.
    EXPECT_THAT(told, HasSubstr("the bar fills by the bytes the lists give for the bundles (400 in all), a step as "
                                "each bundle's download ends, in the order they end\n  shell  preload [#####"));
    EXPECT_THAT(told, HasSubstr("preload [#####---------------]  25%  100 of 400 bytes, 1 of 3 bundles"));
    EXPECT_THAT(told, HasSubstr("preload [##########----------]  50%  200 of 400 bytes, 2 of 3 bundles"));
    EXPECT_THAT(told, HasSubstr("preload [####################] 100%  400 of 400 bytes, 3 of 3 bundles"));
    EXPECT_THAT(told, HasSubstr("the preload of main_assets/Android/1.0.0/first_run.json ended"));
    // The fraction lines only feed the bar.
    EXPECT_THAT(told, Not(HasSubstr("0.333")));
}

TEST_F(StoryTellerTest, ARunWithNothingToFetchAndARunWithoutBytesStillEndWithAFullBar) {
    // A lone dash is the empty list and must count as 0 bundles, not as one bundle of that name.
    // With a total of 0 bytes there is no ratio to divide out, yet the bar is expected full at
    // 100%.
    Shell({"bundles preload-will -", "bundles preload-bytes 0 0"});
    const auto told = Told();
    EXPECT_THAT(told, HasSubstr("the preload will fetch 0 bundles (-)"));
    EXPECT_THAT(told, HasSubstr("preload [####################] 100%  0 of 0 bytes, 0 of 0 bundles"));
    EXPECT_THAT(told, Not(HasSubstr("the bar fills"))) << "nothing to explain when nothing is fetched";
}

TEST_F(StoryTellerTest, ListsLoadsAndTheSwitchAreToldAndFailuresKeepTheirReason) {
    // The content of a loaded asset and the reason of a failure are free text with spaces, so they
    // run to the end of the line. The last line has a word where two numbers belong.
    Shell({"bundles lists ListDownloaded", "bundles loaded greeting.txt platform.TextAsset welcome to mirlo",
           "bundles scene-loaded harbour.scene", "bundles should-update UsingAssetsAreChanged proceed",
           "bundles updated AlreadyUpdated", "bundles list main_assets 1.0.1",
           "bundles load-failed missing.txt NotContainedAssetBundle no bundle holds missing.txt",
           "bundles lists-failed FailedToDownload 404 not found", "bundles preload-bytes many"});
    const auto told = Told();
    EXPECT_THAT(told, HasSubstr("the asset-bundle lists are on the device (ListDownloaded)"));
    EXPECT_THAT(told, HasSubstr("loaded greeting.txt out of its bundle (platform.TextAsset): \"welcome to mirlo\""));
    EXPECT_THAT(told, HasSubstr("the scene harbour.scene out of a bundle is loaded"));
    EXPECT_THAT(told, HasSubstr("asks whether to switch (UsingAssetsAreChanged): the shell says proceed"));
    EXPECT_THAT(told, HasSubstr("switched (AlreadyUpdated)"));
    EXPECT_THAT(told, HasSubstr("the runtime manifest uses main_assets 1.0.1"));
    EXPECT_THAT(told, HasSubstr("load-failed: missing.txt NotContainedAssetBundle no bundle holds missing.txt"));
    EXPECT_THAT(told, HasSubstr("the list download failed: FailedToDownload 404 not found"));
    // A line of another shape is left out, not half told.
    EXPECT_THAT(told, Not(HasSubstr("many")));
}

TEST_F(StoryTellerTest, PurchasesReadyAndAFailedAccountFlowAreToldInWords) {
    Shell({"log warning PurchaseRouter OnPurchaseReady ", "account failed form_li log-in invalid mail address or password"});
    const auto told = Told();
    EXPECT_THAT(told, HasSubstr("shell  purchases are ready: the product list came from the server, the store is initialised\n"));
    // The log line is replaced by its wording, not repeated beside it.
    EXPECT_THAT(told, Not(HasSubstr("PurchaseRouter OnPurchaseReady")));
    EXPECT_THAT(told, HasSubstr("shell  the account flow failed: form_li log-in invalid mail address or password\n"));
}

TEST_F(StoryTellerTest, TheBundleToolSpeaksForItself) {
    teller_.ToolLine("built 3 bundles (524487 bytes) of main_assets 1.0.0");
    teller_.ToolLine("");
    // Comparing the whole output shows that the empty tool line adds nothing, not even a bare
    // prefix.
    EXPECT_EQ(Told(), "  tool   velder_bundles: built 3 bundles (524487 bytes) of main_assets 1.0.0\n");
}

}  // namespace
