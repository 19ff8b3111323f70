// The framework's asset-bundle feature end to end: boot, list downloads,
// the guard, "resversion" announcements and resets, against the loopback
// server with real files.
#include <filesystem>
#include <fstream>
#include <optional>

#include "framework/asset_bundles/list/asset_bundle_list.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using VelderFramework::AssetBundleInfo;
using VelderFramework::AssetBundleList;
using VelderFramework::AssetBundleLoadError;
using VelderFramework::AssetBundlesError;
using VelderFramework::AssetBundlesFeatureState;
using VelderFramework::CurrentUsingBundleCondition;
using VelderFramework::ListDownloadError;
using VelderFramework::ListDownloadErrorAndCode;
using VelderFramework::ListDownloadResult;
using VelderFramework::VelderStatus;

// The order matters: the resversion request header and the not-cached names are expected in this
// sequence.
const std::vector<std::string> kLists = {"main_assets", "sub_assets", "scenes"};

// One failed list download as the callback reported it, without its VelderStatus.
struct ListFailure {
    ListDownloadErrorAndCode error;
    std::string reason;
};

// Puts lists and bundles on the loopback server or straight into the data directory, starts the
// framework, and gathers what its callbacks report in the vectors below. A test prepares the
// stored files first, then boots, then runs frames until the expected callback has arrived.
class AssetBundles : public VelderFixture {
protected:
    // Set before any test body starts the framework, so the boot already sees this host. The
    // "/host" prefix also lets HostRequests() tell list and bundle traffic from other requests.
    AssetBundles() { settings.assetBundleHostUrl = server.Url("/host"); }

    // Folder("scenes", "1.0.0") gives "/host/scenes/Android/1.0.0/". The path has a capital A,
    // while the list's own target is "android".
    std::string Folder(const std::string& identity, const std::string& version) const {
        return "/host/" + identity + "/Android/" + version + "/";
    }
    // Publishes list `identity` at `version` with one bundle "<identity>_b"
    // holding the text asset "<identity>_text" = `greeting`.
    AssetBundleList Publish(const std::string& identity, const std::string& version, const std::string& greeting) {
        // The CRC and size in the list are computed from the very bytes the server will send, so a
        // download of the bundle matches its list entry. The hash is 31 times 'a' plus the last
        // character of the version: 1.0.0 and 1.0.1 differ in it, 1.0.0 and 2.0.0 do not.
        platform::BundleArchiveWriter writer;
        writer.AddText(identity + "_text", greeting);
        const auto bytes = writer.Build();
        const std::string bundle = identity + "_b";
        server.Respond("GET", Folder(identity, version) + bundle,
                       TestResponse::Text(200, std::string(bytes.begin(), bytes.end())));
        AssetBundleList list(identity, "android", version,
                             {AssetBundleInfo{bundle, {identity + "_text"}, {}, platform::BundleCrc::Of(bytes),
                                              std::string(31, 'a') + version.back(),
                                              static_cast<std::int64_t>(bytes.size())}});
        // Publishing a list again at the same version puts a new answer at the same URL; a later
        // test uses this to replace a wrong list with the right one.
        server.Respond("GET", Folder(identity, version) + identity + ".json",
                       TestResponse::Text(200, VelderFramework::ToJson(list)));
        return list;
    }
    // Writes the list where the framework keeps its stored lists: one file per identity, without
    // an extension. It has to run before the start, because the boot decides from these files
    // whether the feature is ready.
    void StoreBeforeBoot(const AssetBundleList& list) {
        std::filesystem::create_directories(DataDir() / "assetbundles");
        std::ofstream(DataDir() / "assetbundles" / list.identity) << VelderFramework::ToJson(list);
    }
    // A file that does not exist reads as an empty string, so tests can wait for a list to be
    // stored by checking that this is no longer empty.
    std::string StoredText(const std::string& identity) const {
        std::ifstream in(DataDir() / "assetbundles" / identity);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t HostRequests() const {
        std::size_t count = 0;
        // rfind with position 0 tests for a prefix. Requests below /tq_mirlo, /preload or
        // /elsewhere are therefore not counted.
        for (const auto& request : server.Received()) count += request.path.rfind("/host/", 0) == 0 ? 1 : 0;
        return count;
    }
    // Reads the version from the runtime manifest, not from the stored list; a switch has to move
    // both. An identity the manifest does not name gives "".
    std::string ManifestVersion(const std::string& identity) {
        for (const auto& info : Velder::Manifest_LoadRuntimeManifest().resourceInfos)
            if (info.listIdentity == identity) return info.listVersion;
        return "";
    }
    // Boots logged on with every list stored at 1.0.0 (published too).
    void BootReady() {
        // Publish returns the list it put on the server, so the stored copy and the served one are
        // the same.
        for (const auto& identity : kLists) StoreBeforeBoot(Publish(identity, "1.0.0", identity + " v1"));
        StartLoggedOn();
        // A fatal assertion leaves just this helper; the calling test goes on unless it checks for
        // the failure itself.
        ASSERT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::Ready);
    }
    // Starts the download and returns without running a frame, so a test can look at the state in
    // between. Outcomes are collected in results and listFailures.
    void DownloadLists() {
        Velder::AssetBundle_DownloadAssetBundleListsIfNeed(
            [this](ListDownloadResult result) { results.push_back(result); },
            [this](ListDownloadErrorAndCode error, const std::string& reason, VelderStatus) {
                listFailures.push_back({error, reason});
            });
    }
    // Loads a text asset and runs frames until one of the two callbacks has fired, since both
    // write to locals of this method. On success the text is appended to texts; on failure the
    // reason is left in lastReason and the answer is false.
    bool LoadText(const std::string& assetName) {
        std::optional<std::string> text;
        bool failed = false;
        Velder::AssetBundle_LoadAsset<platform::TextAsset>(
            assetName, [&](const std::string&, std::shared_ptr<platform::TextAsset> asset) { text = asset->Text(); },
            [&](const std::string&, AssetBundleLoadError, const std::string& reason, VelderStatus) {
                failed = true;
                lastReason = reason;
            });
        EXPECT_TRUE(RunUntil([&] { return text || failed; }));
        if (text) texts.push_back(*text);
        return text.has_value();
    }
    // Delivers an announcement the way the game server does: as a header on an ordinary response.
    // The mixed case of the name shows that its spelling in capitals does not matter. Returning
    // means the request was answered; a list download it sets off may still be running.
    void Announce(const std::string& resversion) {
        server.Respond("GET", "/tq_mirlo/api", TestResponse::Text(200, "ok", {{"ResVersion", resversion}}));
        bool answered = false;
        // Either outcome ends the wait, so a failed request does not show up here but in the
        // checks that follow.
        Velder::Http_Get(server.Url("/tq_mirlo/api"), [&](const std::string&, const std::string&) { answered = true; },
                         [&](const std::string&, int, const std::string&, VelderStatus) { answered = true; });
        ASSERT_TRUE(RunUntil([&] { return answered; }));
    }

    std::vector<ListDownloadResult> results;
    std::vector<ListFailure> listFailures;
    std::vector<std::string> texts;
    std::string lastReason;
};

TEST_F(AssetBundles, BootWithEveryListStoredIsReadyWithoutAnyDownload) {
    BootReady();
    EXPECT_TRUE(Velder::AssetBundle_IsAssetBundleFeatureReady());
    EXPECT_TRUE(Velder::AssetBundle_IsAssetExist("scenes_text"));
    EXPECT_TRUE(Velder::AssetBundle_IsAssetBundleExist("scenes_b"));
    DownloadLists();
    // No frame has run since the call, so with all lists present the answer comes during the call
    // itself.
    EXPECT_EQ(results, std::vector<ListDownloadResult>{ListDownloadResult::AlreadyDownloaded});
    EXPECT_EQ(HostRequests(), 0u);
    EXPECT_EQ(Velder::AssetBundle_AssetBundleLists().size(), 3u);

    ASSERT_TRUE(LoadText("main_assets_text"));
    EXPECT_EQ(texts, std::vector<std::string>{"main_assets v1"});
    // A loaded bundle stays open after its asset was delivered. The tests of list switches rely on
    // this to have a bundle in use.
    EXPECT_EQ(Velder::AssetBundle_GetOnMemoryAssetBundleNames(), std::vector<std::string>{"main_assets_b"});
    // Requests of the framework carry the versions in use.
    server.Respond("GET", "/tq_mirlo/plain", TestResponse::Text(200, "ok"));
    bool answered = false;
    Velder::Http_Get(server.Url("/tq_mirlo/plain"), [&](const std::string&, const std::string&) { answered = true; },
                     [&](const std::string&, int, const std::string&, VelderStatus) { answered = true; });
    ASSERT_TRUE(RunUntil([&] { return answered; }));
    // The newest request received is the plain one just made. Its header joins "identity:version"
    // pairs with commas, in the order of kLists.
    EXPECT_EQ(*server.Received().back().Header("resversion"), "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0");
}

// Two of the three lists are stored; a partial set is treated like none.
TEST_F(AssetBundles, BootWithOneListMissingIsNoneAndGuardedCallsFailAfterReturning) {
    StoreBeforeBoot(Publish("main_assets", "1.0.0", "m"));
    StoreBeforeBoot(Publish("sub_assets", "1.0.0", "s"));
    StartLoggedOn();
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::None);
    // The asset is in a stored list, yet the answer is false as long as the feature is not ready.
    // The weight query likewise gives 0 instead of an error.
    EXPECT_FALSE(Velder::AssetBundle_IsAssetExist("main_assets_text"));
    EXPECT_EQ(Velder::AssetBundle_GetAssetBundlesWeight({"main_assets_b"}), 0);

    std::vector<std::string> failures;
    Velder::AssetBundle_LoadAsset<platform::TextAsset>(
        "main_assets_text", [](const std::string&, std::shared_ptr<platform::TextAsset>) { FAIL(); },
        [&](const std::string& name, AssetBundleLoadError error, const std::string& reason, VelderStatus) {
            EXPECT_EQ(error, AssetBundleLoadError::AssetBundleListIsNotReady);
            failures.push_back(name + "|" + reason);
        });
    EXPECT_TRUE(failures.empty());  // reported from a frame task
    // One frame is enough to run the task that reports the failure.
    Frame();
    EXPECT_EQ(failures, std::vector<std::string>{"main_assets_text|code:NeedToDownloadAssetBundleList reason:need to "
                                                 "download AssetBundleList first. use "
                                                 "AssetBundle_DownloadAssetBundleListIfNeed()."});
    bool resetFailed = false;
    // Unlike the load above, the reset reports its failure before it returns, so no frame is
    // needed.
    Velder::AssetBundle_FactoryReset([] { FAIL(); }, [&](VelderFramework::FactoryResetError error, const std::string& reason) {
        EXPECT_EQ(error, VelderFramework::FactoryResetError::UnloadAssetBundles_Failed);
        EXPECT_EQ(reason, "failed to unload AssetBundles on memory.");
        resetFailed = true;
    });
    EXPECT_TRUE(resetFailed);
    EXPECT_EQ(HostRequests(), 0u);
}

// Nothing is stored, so all three lists have to come from the host. The feature goes from None
// through ListDownoading to Ready.
TEST_F(AssetBundles, TheInitialDownloadStoresEveryListAndMakesTheFeatureReady) {
    for (const auto& identity : kLists) Publish(identity, "1.0.0", identity + " v1");
    StartLoggedOn();
    DownloadLists();
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::ListDownoading);
    DownloadLists();  // a second request while the first runs
    // The manual download shares the guard with the regular one: while lists are being fetched it
    // is refused as well, with its own wording.
    Velder::AssetBundle_DownloadAssetBundleListFromUrlManually(
        server.Url("/host/other.json"), [](ListDownloadResult) { FAIL(); },
        [this](ListDownloadErrorAndCode error, const std::string& reason, VelderStatus) {
            listFailures.push_back({error, reason});
        });
    ASSERT_TRUE(RunUntil([&] { return !results.empty(); }));
    // Three lists were fetched, but success is reported once, for the run as a whole.
    EXPECT_EQ(results, std::vector<ListDownloadResult>{ListDownloadResult::ListDownloaded});
    ASSERT_EQ(listFailures.size(), 2u);
    // The code beside the error is 0 because no HTTP answer is behind this refusal.
    EXPECT_EQ(listFailures[0].error, (ListDownloadErrorAndCode{ListDownloadError::AlreadyDownloading, 0}));
    EXPECT_EQ(listFailures[0].reason, "already downloading.");
    EXPECT_EQ(listFailures[1].error, (ListDownloadErrorAndCode{ListDownloadError::AlreadyDownloading, 0}));
    EXPECT_EQ(listFailures[1].reason, "already downloading another AssetBundleList. please wait finish downloading.");
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::Ready);
    // The list must also be on disk, or the next boot would find the set incomplete.
    EXPECT_NE(StoredText("scenes").find("\"version\":\"1.0.0\""), std::string::npos);
    ASSERT_TRUE(LoadText("sub_assets_text"));
    EXPECT_EQ(texts, std::vector<std::string>{"sub_assets v1"});
}

TEST_F(AssetBundles, OneFailedListIsReportedOnceAndTheOthersAreStoredAnyway) {
    Publish("sub_assets", "1.0.0", "s");
    Publish("scenes", "1.0.0", "c");  // main_assets is not published: 404
    StartLoggedOn();
    DownloadLists();
    // The three downloads may finish in any order, so the wait covers the failure and both stored
    // files.
    ASSERT_TRUE(RunUntil([&] { return !listFailures.empty() && !StoredText("scenes").empty() &&
                                      !StoredText("sub_assets").empty(); }));
    // One more frame gives a second report the chance to arrive before the count is checked.
    Frame();
    ASSERT_EQ(listFailures.size(), 1u);
    const std::string url = server.Url("/host/main_assets/Android/1.0.0/main_assets.json");
    // For a failed download the second member carries the HTTP status, here 404.
    EXPECT_EQ(listFailures[0].error, (ListDownloadErrorAndCode{ListDownloadError::FailedToDownload, 404}));
    EXPECT_EQ(listFailures[0].reason, "failed to load assetBundle. assetBundleList:" + url + " was not downloaded. url:" + url);
    EXPECT_TRUE(results.empty());
    // Two lists are stored now, but without main_assets the set is incomplete and the feature
    // stays at None.
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::None);
}

// The identity becomes a file name below "assetbundles". This one would lead out of that directory
// to framework/token.velder, so it has to be refused before anything is written.
TEST_F(AssetBundles, AListWhoseIdentityIsNotAPlainFileNameIsRefused) {
    StartLoggedOn();
    AssetBundleList hostile("../framework/token.velder", "t", "1", {AssetBundleInfo{"b", {"a"}, {}, 1, "h", 1}});
    server.Respond("GET", "/evil.json", TestResponse::Text(200, VelderFramework::ToJson(hostile)));
    Velder::AssetBundle_DownloadAssetBundleListFromUrlManually(
        server.Url("/evil.json"), [](ListDownloadResult) { FAIL(); },
        [this](ListDownloadErrorAndCode error, const std::string& reason, VelderStatus) {
            listFailures.push_back({error, reason});
        });
    ASSERT_TRUE(RunUntil([&] { return !listFailures.empty(); }));
    EXPECT_EQ(listFailures[0].error.error, ListDownloadError::FailedToDownload);
    EXPECT_NE(listFailures[0].reason.find("is not a plain file name"), std::string::npos) << listFailures[0].reason;
    // The token still reads as before the download, so the file was not overwritten.
    EXPECT_EQ(Velder::velder->Tokens().Load(), "token-1");
    // Not even the directory for lists was created, so the refusal comes before the storing step.
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "assetbundles"));
}

TEST_F(AssetBundles, AStoredListAheadOfTheManifestBringsTheManifestForward) {
    // A switch stored the list, then the app died before the manifest was written.
    StoreBeforeBoot(Publish("main_assets", "1.0.1", "m2"));
    // The other two lists match the manifest, which leaves main_assets as the one difference the
    // boot has to settle.
    StoreBeforeBoot(Publish("sub_assets", "1.0.0", "s"));
    StoreBeforeBoot(Publish("scenes", "1.0.0", "c"));
    StartLoggedOn();
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::Ready);
    // The stored list wins over the manifest's 1.0.0. From here on both name 1.0.1, and bundle
    // URLs are built from that version.
    EXPECT_EQ(ManifestVersion("main_assets"), "1.0.1");
    ASSERT_TRUE(LoadText("main_assets_text"));
    EXPECT_EQ(texts, std::vector<std::string>{"m2"});  // from the 1.0.1 folder
}

// Follows one switch through its stages: announcement, download of the list, question to the
// application, storing, and the notice that the list was updated.
TEST_F(AssetBundles, AnAnnouncedListSwitchesAfterTheApplicationProceeds) {
    BootReady();
    ASSERT_TRUE(LoadText("main_assets_text"));  // main_assets_b is open in memory
    Publish("main_assets", "1.0.1", "main v2");

    std::vector<CurrentUsingBundleCondition> asked, updated;
    // The callback is kept instead of called, which holds the run at the question so the state
    // before the answer can be checked.
    std::function<void()> proceed;
    Velder::Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList(
        [&](CurrentUsingBundleCondition condition, std::function<void()> yes, std::function<void()>) {
            asked.push_back(condition);
            proceed = yes;
        });
    Velder::Debug_SetOnOverridePoint_OnAssetBundleListUpdated(
        [&](CurrentUsingBundleCondition condition, std::function<void()> ready) {
            updated.push_back(condition);
            // The application has to call this to tell that it is done with the update; the test
            // then waits for the downloader to be Ready again.
            ready();
        });
    // Just the first entry can be used: unknown_list is not in the manifest, and "broken" has no
    // version.
    Announce("main_assets:1.0.1,unknown_list:9,broken");
    ASSERT_TRUE(RunUntil([&] { return !asked.empty(); }));
    // main_assets_b is in memory and its hash differs between the two versions (last character 0
    // against 1), so assets in use are affected.
    EXPECT_EQ(asked, std::vector<CurrentUsingBundleCondition>{CurrentUsingBundleCondition::UsingAssetsAreChanged});
    // The run counts as active until the application has answered, although the list itself has
    // already arrived.
    EXPECT_EQ(Velder::velder->NewListState(), VelderFramework::NewListDownloaderState::Downloading);
    EXPECT_EQ(ManifestVersion("main_assets"), "1.0.0");  // nothing changes before the answer
    Announce("main_assets:1.0.1");  // a run is active: dropped

    proceed();
    ASSERT_TRUE(RunUntil([&] { return !updated.empty(); }));
    // By now the new list is the one in use, so comparing it with itself finds nothing left to
    // change.
    EXPECT_EQ(updated, std::vector<CurrentUsingBundleCondition>{CurrentUsingBundleCondition::AlreadyUpdated});
    ASSERT_TRUE(RunUntil([&] { return Velder::velder->NewListState() == VelderFramework::NewListDownloaderState::Ready; }));
    // Still one question: the announcement made during the run was dropped, not queued.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(ManifestVersion("main_assets"), "1.0.1");
    // The stored file, the manifest and the loader's list must all move to 1.0.1; the next boot
    // reads the first two.
    EXPECT_NE(StoredText("main_assets").find("\"version\":\"1.0.1\""), std::string::npos);
    EXPECT_EQ(Velder::velder->Loader()->GetAssetBundleListByIdentity("main_assets").version, "1.0.1");
    // The bundle has the same name in both versions and its old content was in memory, so getting
    // "main v2" shows that the old copy was not reused.
    ASSERT_TRUE(LoadText("main_assets_text"));
    EXPECT_EQ(texts.back(), "main v2");
    // The identity missing from the manifest must not cause a request at all.
    std::size_t unknownRequests = 0;
    for (const auto& request : server.Received()) unknownRequests += request.path.find("unknown_list") != std::string::npos;
    EXPECT_EQ(unknownRequests, 0u);
}

// No asset is loaded here, so no bundle is in memory and a new sub_assets list cannot touch
// anything in use.
TEST_F(AssetBundles, ChangesOnlyToBundlesNotInMemoryAreNoUsingAssetsChanged) {
    BootReady();
    Publish("sub_assets", "2.0.0", "sub v2");
    std::vector<CurrentUsingBundleCondition> asked;
    Velder::Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList(
        [&](CurrentUsingBundleCondition condition, std::function<void()>, std::function<void()> no) {
            asked.push_back(condition);
            // Declining ends the run, which the next announcement needs.
            no();
        });
    Announce("sub_assets:2.0.0");
    ASSERT_TRUE(RunUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(asked, std::vector<CurrentUsingBundleCondition>{CurrentUsingBundleCondition::NoUsingAssetsChanged});
    // The version already in use is fetched too, and offered as AlreadyUpdated.
    Publish("scenes", "1.0.0", "scenes v1");
    // An announcement during an active run is dropped, so the second one has to wait until the
    // downloader is Ready again.
    ASSERT_TRUE(RunUntil([&] { return Velder::velder->NewListState() == VelderFramework::NewListDownloaderState::Ready; }));
    Announce("scenes:1.0.0");
    ASSERT_TRUE(RunUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked[1], CurrentUsingBundleCondition::AlreadyUpdated);
}

// The list is downloaded and offered, but the application declines. The stored file, the manifest
// and the loader must all stay at 1.0.0.
TEST_F(AssetBundles, ACancelledSwitchChangesNothing) {
    BootReady();
    ASSERT_TRUE(LoadText("main_assets_text"));
    Publish("main_assets", "1.0.1", "main v2");
    // The whole text is kept, so the later comparison notices any rewrite of the file, not just a
    // changed version.
    const std::string storedBefore = StoredText("main_assets");
    bool asked = false;
    Velder::Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList(
        [&](CurrentUsingBundleCondition, std::function<void()>, std::function<void()> cancel) {
            asked = true;
            cancel();
        });
    // The notice belongs to a completed switch; after a cancel it must not come.
    Velder::Debug_SetOnOverridePoint_OnAssetBundleListUpdated([](CurrentUsingBundleCondition, std::function<void()>) {
        FAIL();
    });
    Announce("main_assets:1.0.1");
    // The downloader can be Ready before the run has begun, so the state alone would not show that
    // the run is over; asked has to be true as well.
    ASSERT_TRUE(RunUntil([&] { return asked && Velder::velder->NewListState() == VelderFramework::NewListDownloaderState::Ready; }));
    EXPECT_EQ(StoredText("main_assets"), storedBefore);
    EXPECT_EQ(ManifestVersion("main_assets"), "1.0.0");
    EXPECT_EQ(Velder::velder->Loader()->GetAssetBundleListByIdentity("main_assets").version, "1.0.0");
    // Loading still works after the cancel and gives the content of the old version.
    ASSERT_TRUE(LoadText("main_assets_text"));
    EXPECT_EQ(texts.back(), "main_assets v1");
}

// No list is stored, so the feature is None, and an announcement must not start a download on its
// own.
TEST_F(AssetBundles, AnAnnouncementWhileNotReadyIsIgnored) {
    StartLoggedOn();
    Publish("main_assets", "1.0.1", "m");
    Announce("main_assets:1.0.1");
    // Nothing is expected to happen, so there is no condition to wait for; a few frames give a
    // download the chance to start.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(HostRequests(), 0u);
    // With no lists in use the request carries no resversion header, which reads as a null
    // pointer, not as an empty value.
    EXPECT_EQ(server.Received().back().Header("resversion"), nullptr);
}

TEST_F(AssetBundles, DiscardingListsReturnsToNoneAndTheNextGuardedCallSaysSo) {
    BootReady();
    bool discarded = false;
    Velder::AssetBundle_DiscardAssetBundleList([&] { discarded = true; },
                                               [](AssetBundlesError, const std::string&) { FAIL(); });
    // The discard finishes within the call, and the stored lists go with it, directory included.
    EXPECT_TRUE(discarded);
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::None);
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "assetbundles"));
    std::optional<AssetBundlesError> error;
    Velder::AssetBundle_CachedBundleNames([](std::vector<std::string>) { FAIL(); },
                                          [&](AssetBundlesError e, const std::string&) { error = e; });
    // The guard's failure comes from a frame task, so nothing has been reported before the next
    // frame.
    EXPECT_FALSE(error);
    Frame();
    EXPECT_EQ(error, AssetBundlesError::NeedToDownloadAssetBundleList);
}

// Loading scenes_text downloads scenes_b into the storage cache, which splits the three bundles
// into one cached and two not cached.
TEST_F(AssetBundles, CachedNamesFactoryResetAndTheCache) {
    BootReady();
    ASSERT_TRUE(LoadText("scenes_text"));
    std::optional<std::vector<std::string>> cached, notCached;
    Velder::AssetBundle_CachedBundleNames([&](std::vector<std::string> names) { cached = names; },
                                          [](AssetBundlesError, const std::string&) { FAIL(); });
    Velder::AssetBundle_NotCachedBundleNames([&](std::vector<std::string> names) { notCached = names; },
                                             [](AssetBundlesError, const std::string&) { FAIL(); });
    // Both queries answer later, so they run side by side and the wait needs both results.
    ASSERT_TRUE(RunUntil([&] { return cached && notCached; }));
    EXPECT_EQ(*cached, std::vector<std::string>{"scenes_b"});
    EXPECT_EQ(*notCached, (std::vector<std::string>{"main_assets_b", "sub_assets_b"}));

    bool reset = false;
    Velder::AssetBundle_FactoryReset([&] { reset = true; },
                                     [](VelderFramework::FactoryResetError, const std::string&) { FAIL(); });
    // The reset finishes within the call and clears three things: the lists, the bundles in memory
    // and the cache on storage.
    EXPECT_TRUE(reset);
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::None);
    EXPECT_TRUE(Velder::velder->Loader()->OnMemoryBundleNames().empty());
    EXPECT_FALSE(Velder::velder->Loader()->IsAssetBundleCachedOnStorage("scenes_b"));
}

TEST_F(AssetBundles, AListThatCannotBeStoredFailsTheDownloadAndAnUnreadableStoredListMakesTheBootNone) {
    for (const auto& identity : kLists) Publish(identity, "1.0.0", identity);
    // The framework has not started yet, so the data directory has to be made here.
    std::filesystem::create_directories(DataDir());
    // A plain file under the directory's name makes storing a list fail, while the downloads
    // themselves succeed.
    std::ofstream(DataDir() / "assetbundles") << "a file where the domain should be";
    StartLoggedOn();
    DownloadLists();
    ASSERT_TRUE(RunUntil([&] { return !listFailures.empty(); }));
    EXPECT_EQ(listFailures[0].error.error, ListDownloadError::FailedToStoreDownloadedAssetBundleList);
    // Just the beginning is compared; the text goes on with the identity of a list, and which one
    // fails first is not fixed.
    EXPECT_EQ(listFailures[0].reason.rfind("failed to store assetBundleList info to device. downloaded list identity:", 0),
              0u);
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::None);
    // The files are changed only after the framework has stopped, so that the second start reads
    // them afresh.
    Stop();

    // The plain file has to go first, or the directory for the stored lists could not be created.
    std::filesystem::remove(DataDir() / "assetbundles");
    for (const auto& identity : kLists) StoreBeforeBoot(Publish(identity, "1.0.0", identity));
    // Opening the stream empties the valid list written just before, which leaves one unreadable
    // file among three.
    std::ofstream(DataDir() / "assetbundles" / "scenes") << "{not json";
    Start();
    ASSERT_TRUE(RunUntil([] { return Velder::velder->Router() != nullptr; }));
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::None);
    // One unreadable list is enough to drop the others too: no list is in use after this boot.
    EXPECT_TRUE(Velder::AssetBundle_AssetBundleLists().empty());
}

TEST_F(AssetBundles, APreloadByUrlFetchesItsListBelowTheDeploymentBaseAndFillsTheCache) {
    // Has to be set before BootReady() starts the framework. The base ends in "/" because the file
    // name is appended to it directly: "/preload/" and "first_run.json" give the path served
    // below.
    settings.preloadListBaseUrl = server.Url("/preload/");
    BootReady();
    server.Respond("GET", "/preload/first_run.json",
                   TestResponse::Text(200, R"({"name":"first_run","bundleNames":["main_assets_b","scenes_b"]})"));
    std::vector<std::string> asked;
    std::vector<double> fractions;
    std::vector<std::pair<std::int64_t, std::int64_t>> bytes;
    bool done = false;
    Velder::AssetBundle_Preload(
        "first_run.json",
        [&](const std::vector<std::string>& names, std::function<void()> proceed, std::function<void()>) {
            // The names come from the preload list, and fetching goes on once proceed is called,
            // here right inside the question.
            asked = names;
            proceed();
        },
        [&](double fraction) { fractions.push_back(fraction); }, [&] { done = true; },
        [](int, const std::string& reason, VelderStatus) { ADD_FAILURE() << reason; },
        [](const std::string& name, AssetBundleLoadError, const std::string& reason, VelderStatus) {
            ADD_FAILURE() << name << ": " << reason;
        },
        2, 10.0, [&](std::int64_t bytesDone, std::int64_t bytesTotal) { bytes.emplace_back(bytesDone, bytesTotal); });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(asked, (std::vector<std::string>{"main_assets_b", "scenes_b"}));
    // Progress is reported after each bundle as the share of those done: 1 of 2, then 2 of 2.
    EXPECT_EQ(fractions, (std::vector<double>{0.5, 1.0}));
    const auto weight = Velder::AssetBundle_GetAssetBundlesWeight({"main_assets_b", "scenes_b"});
    ASSERT_EQ(bytes.size(), 2u);
    // The last byte report has done equal to total, and the total is the weight of the two bundles
    // together.
    EXPECT_EQ(bytes.back(), (std::pair<std::int64_t, std::int64_t>{weight, weight}));
    // Preloading fills the storage cache without opening the bundles, so none of them takes up
    // memory.
    EXPECT_TRUE(Velder::AssetBundle_GetOnMemoryAssetBundleNames().empty());

    // Loading a preloaded asset needs no network.
    const auto requests = HostRequests();
    ASSERT_TRUE(LoadText("scenes_text"));
    // The count is unchanged, so the bundle came from the cache.
    EXPECT_EQ(HostRequests(), requests);
}

// Both ways to preload go through the same guard. With one of three lists stored it refuses them,
// and the failure goes to the callback for the preload list, not to the one for single bundles.
TEST_F(AssetBundles, PreloadGuardFailuresGoToThePreloadListFailureAfterTheCallReturned) {
    StoreBeforeBoot(Publish("main_assets", "1.0.0", "m"));
    StartLoggedOn();
    ASSERT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::None);
    std::vector<std::pair<int, std::string>> failures;
    // One callback serves both calls, so failures holds them in the order in which they were
    // reported.
    auto failed = [&](int code, const std::string& reason, VelderStatus) { failures.emplace_back(code, reason); };
    auto never = [](const std::vector<std::string>&, std::function<void()>, std::function<void()>) { FAIL(); };
    auto bundleFailed = [](const std::string&, AssetBundleLoadError, const std::string&, VelderStatus) { FAIL(); };
    Velder::AssetBundle_Preload("first_run.json", never, [](double) {}, [] { FAIL(); }, failed, bundleFailed, 1);
    Velder::AssetBundle_PreloadByList(VelderFramework::PreloadList("p", {"main_assets_b"}), never, [](double) {},
                                      [] { FAIL(); }, failed, bundleFailed, 1);
    EXPECT_TRUE(failures.empty());
    Frame();
    const std::string reason = "need to download AssetBundleList first. use AssetBundle_DownloadAssetBundleListIfNeed().";
    const auto code = static_cast<int>(AssetBundlesError::NeedToDownloadAssetBundleList);
    // The same error has opposite signs: the preload by URL reports the negated code, the preload
    // by a given list the plain one.
    EXPECT_EQ(failures, (std::vector<std::pair<int, std::string>>{{-code, reason}, {code, reason}}));
    EXPECT_EQ(HostRequests(), 0u);
}

// A host that answers a list URL with a list of an identity the runtime
// manifest does not name: the download fails, and nothing of it stays.
class ListsOfOtherIdentities : public AssetBundles {
protected:
    // The answer at `identity`'s list URL of 1.0.0: a list named "stranger".
    void AnswerStrangerAt(const std::string& identity) {
        // The URL names one identity and the JSON another. The bundle itself is not published, as
        // the list must be refused before any bundle is wanted.
        const AssetBundleList stranger("stranger", "android", "1.0.0",
                                       {AssetBundleInfo{"stranger_b", {"stranger_text"}, {}, 1, std::string(32, 'f'), 9}});
        server.Respond("GET", Folder(identity, "1.0.0") + identity + ".json",
                       TestResponse::Text(200, VelderFramework::ToJson(stranger)));
    }
    void DownloadManually(const std::string& path) {
        Velder::AssetBundle_DownloadAssetBundleListFromUrlManually(
            server.Url(path), [this](ListDownloadResult result) { results.push_back(result); },
            [this](ListDownloadErrorAndCode error, const std::string& reason, VelderStatus) {
                listFailures.push_back({error, reason});
            });
    }
    // The error names an identity missing from the manifest, and its code is 0, since the HTTP
    // download itself worked. The list must be neither on disk nor in the loader.
    void ExpectStrangerRefused() {
        ASSERT_EQ(listFailures.size(), 1u);
        EXPECT_EQ(listFailures[0].error, (ListDownloadErrorAndCode{ListDownloadError::NotCointainedInRuntimeManifestOrOther, 0}));
        EXPECT_NE(listFailures[0].reason.find("failed to detect bundle info from runtime manifest. requested "
                                              "listIdentity:stranger is not contained in runtime manifest."),
                  std::string::npos)
            << listFailures[0].reason;
        EXPECT_FALSE(std::filesystem::exists(DataDir() / "assetbundles" / "stranger"));
        // Loader() can be null, so it is asked only if there is one; this helper runs with the
        // feature at None as well as at Ready.
        if (auto* loader = Velder::velder->Loader()) {
            EXPECT_FALSE(loader->HasAssetBundleList("stranger"));
        }
    }
    // Announces main_assets 1.0.1 and answers whether the switch reached the application.
    bool SwitchesToAnnouncedVersion() {
        Publish("main_assets", "1.0.1", "main v2");
        bool updated = false;
        Velder::Debug_SetOnOverridePoint_OnAssetBundleListUpdated(
            [&](CurrentUsingBundleCondition, std::function<void()> ready) {
                updated = true;
                ready();
            });
        Announce("main_assets:1.0.1");
        // The result of the wait is not needed: if the notice does not come, updated stays false
        // and the caller's check fails.
        RunUntil([&] { return updated; });
        return updated && ManifestVersion("main_assets") == "1.0.1";
    }
};

TEST_F(ListsOfOtherIdentities, AnInitialDownloadThatGetsOneFailsAndTheNextDownloadFetchesAgain) {
    AnswerStrangerAt("main_assets");
    Publish("sub_assets", "1.0.0", "s");
    Publish("scenes", "1.0.0", "c");
    StartLoggedOn();
    DownloadLists();
    ASSERT_TRUE(RunUntil([&] { return !listFailures.empty(); }));
    // The other two lists may still be on their way; these frames let a second failure or a wrong
    // success show up before the checks.
    for (int i = 0; i < 5; ++i) Frame();
    // The helper's fatal assertion would end just the helper, so the macro passes it on and stops
    // this test too.
    ASSERT_NO_FATAL_FAILURE(ExpectStrangerRefused());
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::None);

    // The host mends the list: the next download fetches and the feature is Ready.
    Publish("main_assets", "1.0.0", "main v1");
    // Taken before the second download, so that a higher count proves it went to the host again
    // instead of answering from what the failed run had left.
    const auto requests = HostRequests();
    DownloadLists();
    ASSERT_TRUE(RunUntil([&] { return !results.empty(); }));
    // ListDownloaded, not AlreadyDownloaded: the failed run must not count as a finished one.
    EXPECT_EQ(results, std::vector<ListDownloadResult>{ListDownloadResult::ListDownloaded});
    EXPECT_GT(HostRequests(), requests);
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::Ready);
    ASSERT_TRUE(LoadText("main_assets_text"));
    EXPECT_TRUE(SwitchesToAnnouncedVersion());
}

// The feature is Ready before the manual download, and a refused list must not take that away or
// disturb the three lists in use.
TEST_F(ListsOfOtherIdentities, AManualDownloadWhileReadyKeepsTheFeatureReadyAndLaterSwitchesWork) {
    BootReady();
    AssetBundleList stranger("stranger", "android", "1", {AssetBundleInfo{"x_b", {"x"}, {}, 1, std::string(32, 'f'), 9}});
    server.Respond("GET", "/elsewhere/stranger.json", TestResponse::Text(200, VelderFramework::ToJson(stranger)));
    DownloadManually("/elsewhere/stranger.json");
    ASSERT_TRUE(RunUntil([&] { return !listFailures.empty(); }));
    ASSERT_NO_FATAL_FAILURE(ExpectStrangerRefused());
    EXPECT_EQ(Velder::Debug_AssetBundle_FeatureState(), AssetBundlesFeatureState::Ready);
    // Still the three lists from the boot; the refused one was not added as a fourth.
    EXPECT_EQ(Velder::AssetBundle_AssetBundleLists().size(), 3u);
    EXPECT_TRUE(SwitchesToAnnouncedVersion());
}

// Here the wrong list answers an announcement, so the refusal has to come before the application
// is asked.
TEST_F(ListsOfOtherIdentities, AnAnnouncedListAnsweredWithOneIsNeitherOfferedNorStored) {
    BootReady();
    AssetBundleList stranger("stranger", "android", "1.0.1",
                             {AssetBundleInfo{"x_b", {"x"}, {}, 1, std::string(32, 'f'), 9}});
    server.Respond("GET", Folder("main_assets", "1.0.1") + "main_assets.json",
                   TestResponse::Text(200, VelderFramework::ToJson(stranger)));
    bool asked = false;
    Velder::Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList(
        [&](CurrentUsingBundleCondition, std::function<void()> proceed, std::function<void()>) {
            asked = true;
            proceed();
        });
    Announce("main_assets:1.0.1");
    ASSERT_TRUE(RunUntil([&] {
        // BootReady() makes no host request, so a count above 0 means the announced list was asked
        // for. Without that part the wait could end before the run had begun.
        return HostRequests() > 0 && Velder::velder->NewListState() == VelderFramework::NewListDownloaderState::Ready;
    }));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "assetbundles" / "stranger"));
    EXPECT_FALSE(Velder::velder->Loader()->HasAssetBundleList("stranger"));
    EXPECT_EQ(ManifestVersion("main_assets"), "1.0.0");
    // Announces the same version again, now with the right list behind the URL, so the earlier
    // refusal must not have marked 1.0.1 as handled.
    EXPECT_TRUE(SwitchesToAnnouncedVersion());
    // The same hook does fire for a valid list, which shows that its silence above was due to the
    // refusal.
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace velder_testing
