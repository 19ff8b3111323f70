// The driver's bundles lines on a list host that serves lists of its own
// making: a list of another identity, hashes that are no version hash,
// dependencies no list knows, and sizes past what 64 bits hold.
#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/apps/mirlo_headless/driver_process.h"

namespace {

using driver_testing::DriverRun;
using driver_testing::LinesStartingWith;
using driver_testing::ListEntry;
using driver_testing::PublishList;

// The entry starts from ListEntry's defaults and goes to the callback by reference, so a test
// spells out only the field it spoils and the others keep values that PublishList can serve.
ListEntry Entry(const std::function<void(ListEntry&)>& change) {
    ListEntry entry;
    change(entry);
    return entry;
}

// The game server of the driver tests with its lists at /assetbundles, which
// each test then changes.
class HostileBundleLists : public testing::Test {
protected:
    // The server member is built before this body runs, and a test body runs after it, so what a
    // test publishes or answers comes on top of the scripted server.
    HostileBundleLists() { driver_testing::ScriptGameServer(server); }

    DriverRun Run(const std::string& script) {
        return driver_testing::RunDriver(dir,
                                         {"--server", server.Url("/tq_mirlo/"), "--bundles", server.Url("/assetbundles"),
                                          "--fps", "240"},
                                         "frames 2\nwait 5 scene Top\n" + script);
    }
    // Counts exact path matches. The tests ask after Run has returned, so a count of 0 covers the
    // whole driver run.
    std::size_t Requests(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : server.Received()) count += request.path == path ? 1 : 0;
        return count;
    }
    // Compares the last path component at any depth, directories included. The iterator throws
    // when the data folder does not exist, so a search in the wrong place fails the test instead
    // of finding nothing.
    bool AnyStoredFileNamed(const std::string& name) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "data"))
            if (entry.path().filename() == name) return true;
        return false;
    }

    // GoogleTest builds a new fixture for each test, so altered answers, counted requests and
    // stored files do not carry over to the next one.
    testing_support::TestHttpServer server;
    testing_support::ScratchDir dir;
};

// The list is served under the path "elsewhere" but calls itself "stranger". The expected error
// names "stranger", so the identity that counts is the one inside the list, not the one in its
// URL.
TEST_F(HostileBundleLists, AListOfAnIdentityTheManifestDoesNotNameChangesNothing) {
    PublishList(server, "elsewhere", "1.0.0", "not ours", Entry([](ListEntry& e) { e.identity = "stranger"; }));
    const std::string strangerUrl = server.Url("/assetbundles/elsewhere/Android/1.0.0/elsewhere.json");
    // The order matters: the state is printed once after the refused list and once at the end,
    // with an ordinary download, a load and the notice page between, so the two state lines show
    // before and after.
    const DriverRun run = Run("bundles download " + strangerUrl +
                              "\n"
                              "wait 5 bundles lists-failed\n"
                              "bundles state\n"
                              "wait 1 bundles memory\n"
                              "bundles download\n"
                              "wait 5 bundles lists ListDownloaded\n"
                              "bundles load main_assets_greeting\n"
                              "wait 5 bundles loaded main_assets_greeting\n"
                              "info native_app/na_notice_new.php\n"
                              "wait 5 bundles updated\n"
                              "bundles state\n"
                              "wait 1 bundles memory\n");
    // A wait that runs out ends the driver with status 1, so status 0 also says that every awaited
    // line came. The output is added to the message because the timeout line is printed there.
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    const std::string& out = run.output;
    EXPECT_EQ(LinesStartingWith(out, "bundles lists-failed "),
              std::vector<std::string>{"bundles lists-failed NotCointainedInRuntimeManifestOrOther 0 failed to detect "
                                       "bundle info from runtime manifest. requested listIdentity:stranger is not "
                                       "contained in runtime manifest."})
        << out;
    // As if it never came: not ready, so the next download fetches, and the
    // announced version still reaches the loader.
    EXPECT_EQ(LinesStartingWith(out, "bundles state "),
              (std::vector<std::string>{"bundles state None", "bundles state Ready"}))
        << out;
    // The whole vector is compared, so a second success line, such as one for the refused list,
    // would fail here too.
    EXPECT_EQ(LinesStartingWith(out, "bundles lists "), std::vector<std::string>{"bundles lists ListDownloaded"}) << out;
    EXPECT_EQ(LinesStartingWith(out, "bundles updated "), std::vector<std::string>{"bundles updated AlreadyUpdated"})
        << out;
    const auto lists = LinesStartingWith(out, "bundles list main_assets ");
    // An ASSERT, because back() on an empty vector is undefined behaviour.
    ASSERT_EQ(lists.size(), 2u) << out;
    EXPECT_EQ(lists.back(), "bundles list main_assets 1.0.1");
    EXPECT_FALSE(AnyStoredFileNamed("stranger"));
}

// Only the main_assets list is replaced. The sub_assets bundle keeps its scripted list and serves
// as the control: one bad hash must not spoil the download or the other list.
TEST_F(HostileBundleLists, ABundleWhoseHashIsNoVersionHashIsNeverLoadedAndTheOthersAre) {
    PublishList(server, "main_assets", "1.0.0", "hello from the bundle", Entry([](ListEntry& e) { e.hash = "not-a-version-hash"; }));
    const DriverRun run = Run("bundles download\n"
                              "wait 5 bundles lists ListDownloaded\n"
                              "bundles load main_assets_greeting\n"
                              "wait 5 bundles load-failed main_assets_greeting\n"
                              "bundles load sub_assets_greeting\n"
                              "wait 5 bundles loaded sub_assets_greeting\n");
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    const std::string& out = run.output;
    // The bundle is reported as not found in the list, although the list names it: an entry with
    // such a hash counts as absent.
    EXPECT_EQ(LinesStartingWith(out, "bundles load-failed "),
              std::vector<std::string>{"bundles load-failed main_assets_greeting NoAssetBundleFoundInList no "
                                       "assetBundle found:main_assets_bundle in list."})
        << out;
    EXPECT_NE(out.find("AssetBundleList:main_assets ver:1.0.0 bundleName:main_assets_bundle has a hash that is not a "
                       "version hash; the bundle cannot be loaded."),
              std::string::npos)
        << out;
    EXPECT_EQ(LinesStartingWith(out, "bundles loaded "),
              std::vector<std::string>{"bundles loaded sub_assets_greeting platform.TextAsset sub"});
    // The refusal comes from the list alone, before the bundle itself is requested.
    EXPECT_EQ(Requests("/assetbundles/main_assets/Android/1.0.0/main_assets_bundle"), 0u);
}

// Two different troubles in one preload: main_assets_bundle depends on a name that no list holds,
// and sub_assets_bundle is listed properly but answers 404. Neither may keep the preload from
// reaching its end.
TEST_F(HostileBundleLists, APreloadWithAnUnknownDependencyAndAFailingBundleEndsAtOne) {
    PublishList(server, "main_assets", "1.0.0", "hello from the bundle", Entry([](ListEntry& e) { e.depends = {"ghost_bundle"}; }));
    server.Respond("GET", "/assetbundles/sub_assets/Android/1.0.0/sub_assets_bundle",
                   testing_support::TestResponse::Text(404, "gone"));
    const DriverRun run = Run("bundles download\n"
                              "wait 5 bundles lists ListDownloaded\n"
                              "bundles preload list main_assets_bundle sub_assets_bundle\n"
                              "wait 5 bundles preloaded list\n");
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    const std::string& out = run.output;
    EXPECT_EQ(LinesStartingWith(out, "bundles preload-will"),
              std::vector<std::string>{"bundles preload-will main_assets_bundle sub_assets_bundle"})
        << out;
    const auto failed = LinesStartingWith(out, "bundles preload-bundle-failed ");
    // One failure line, for the 404 bundle: the unknown dependency does not make
    // main_assets_bundle fail.
    ASSERT_EQ(failed.size(), 1u) << out;
    EXPECT_EQ(failed[0].rfind("bundles preload-bundle-failed sub_assets_bundle DownloadFailed ", 0), 0u) << failed[0];
    // Progress counts bundles that are finished, failed ones included: with two bundles it goes
    // 1/2 = 0.500, then 2/2 = 1.000.
    EXPECT_EQ(LinesStartingWith(out, "bundles preload-progress "),
              (std::vector<std::string>{"bundles preload-progress 0.500", "bundles preload-progress 1.000"}))
        << out;
    // A missing progress line would give npos, the largest value, and fail the comparison. The
    // preloaded line is known to exist from the matched wait.
    EXPECT_LT(out.find("bundles preload-progress 1.000"), out.find("bundles preloaded list"));
}

TEST_F(HostileBundleLists, ListedSizesWhoseTotalPassesSixtyFourBitsDoNotFit) {
    // Each size, 2^62, fits a signed 64-bit number, but two add up to 2^63 = 9223372036854775808,
    // one past the maximum. A sum of all three that wrapped would be -2^62, which would seem to
    // fit any disk. The shift needs the 64-bit operand, as 62 is too far for a 32-bit int.
    for (const char* identity : {"main_assets", "sub_assets", "scenes"})
        PublishList(server, identity, "1.0.0", identity, Entry([](ListEntry& e) { e.size = std::int64_t{1} << 62; }));
    const DriverRun run = Run("bundles download\n"
                              "wait 5 bundles lists ListDownloaded\n"
                              "bundles preload list main_assets_bundle sub_assets_bundle scenes_bundle\n"
                              "wait 5 bundles preload-failed\n");
    EXPECT_EQ(run.status, 0) << run.errors << run.output;
    const auto failed = LinesStartingWith(run.output, "bundles preload-failed ");
    ASSERT_EQ(failed.size(), 1u) << run.output;
    // The message names the largest signed 64-bit value as a lower limit instead of a wrapped
    // total. Only the start is compared, so the text after the comma may vary.
    EXPECT_EQ(failed[0].rfind("bundles preload-failed -1 not enough storage space to preload 3 bundles: more than "
                              "9223372036854775807 bytes needed, ",
                              0),
              0u)
        << failed[0];
    // The space check comes before the preload announces its bundles or bytes, so a refused
    // preload leaves neither line.
    EXPECT_EQ(run.output.find("bundles preload-will"), std::string::npos);
    EXPECT_EQ(run.output.find("bundles preload-bytes"), std::string::npos);
    // No bundle is fetched either, not even the first, whose size alone would not overflow.
    for (const char* identity : {"main_assets", "sub_assets", "scenes"})
        EXPECT_EQ(Requests(std::string("/assetbundles/") + identity + "/Android/1.0.0/" + identity + "_bundle"), 0u);
}

}  // namespace
