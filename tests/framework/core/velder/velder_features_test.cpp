// The boot's feature steps: the app manifest, the asset-bundle seam, the
// URL-scheme notifications and the packaged resources.
#include "framework/app_manifest/app_settings.h"
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/storage/atomic_file.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using VelderFramework::AppSettings;

// Uses the framework's own constants, so the tests follow the file if its folder or name changes.
std::filesystem::path ManifestFile(const std::filesystem::path& data) {
    return data / AppSettings::APP_STORED_RUNTIME_MANIFEST_DOMAIN / AppSettings::APP_STORED_RUNTIME_MANIFEST_FILENAME;
}

// A read that yields nothing gives an empty string, the same as an empty file.
std::string ReadText(const std::filesystem::path& file) {
    auto bytes = platform::ReadWholeFile(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Records the order of the boot's feature steps.
class StepProbe : public Velder {
public:
    using Velder::Velder;
    // Static because Start constructs the object itself, which leaves a test no instance to
    // configure before the boot. With null nothing is recorded.
    static inline std::vector<std::string>* trace = nullptr;

protected:
    void InitializeAssetBundleFeature() override {
        // The record is made before the base class runs, so it shows the state the step finds and
        // not what it leaves behind.
        if (trace) {
            trace->push_back(std::string("asset bundles; manifest ") + (Manifest_ResourceVersionDescription().empty() ? "absent" : "present") +
                             "; router " + (Router() ? "present" : "absent"));
        }
        Velder::InitializeAssetBundleFeature();
    }
};

// A framework object whose manifest writes a test can make fail.
class FailingManifestWrites : public Velder {
public:
    using Velder::Velder;
    // Static for the same reason as the trace above. It outlives the framework object, so a test
    // that sets it has to clear it again.
    static inline bool failWrites = false;
    bool OnOverwriteRuntimeManifest(const std::string& data) override {
        // While writes are made to fail the base class is not called, so the file on disk is not
        // touched.
        return !failWrites && Velder::OnOverwriteRuntimeManifest(data);
    }
};

using Features = VelderFixture;

TEST_F(Features, FirstStartWritesTheDefaultRuntimeManifest) {
    StartLoggedOn();
    EXPECT_EQ(Velder::Manifest_ResourceVersionDescription(), "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0");
    const std::string stored = ReadText(ManifestFile(DataDir()));
    // rfind with position 0 can match only at the start of the text, so this is a prefix test: 0
    // means the file begins this way, anything else is npos.
    EXPECT_EQ(stored.rfind("{\"resourceInfos\":[{\"listIdentity\":\"main_assets\",\"listDownloadUrl\":\"", 0), 0u)
        << stored;
    EXPECT_NE(stored.find(settings.assetBundleHostUrl), std::string::npos);
    // No space anywhere means the JSON is written in compact form.
    EXPECT_EQ(stored.find(' '), std::string::npos);
    EXPECT_EQ(Velder::velder->AssetBundleState(), Velder::AssetBundleFeatState::None);
}

// A game names its own lists: a new manifest takes them from the deployment
// setting, a stored one keeps its own, and a renewal takes them again.
TEST_F(Features, ANewRuntimeManifestNamesTheListsOfTheDeploymentSetting) {
    settings.initialAssetBundleLists = {{"levels", "2.0.0"}, {"ui", "1.1"}};
    StartLoggedOn();
    EXPECT_EQ(Velder::Manifest_ResourceVersionDescription(), "levels:2.0.0,ui:1.1");
    const auto& lists = Velder::Manifest_LoadRuntimeManifest().resourceInfos;
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].listDownloadUrl, settings.assetBundleHostUrl);
    EXPECT_EQ(lists[1].listDownloadUrl, settings.assetBundleHostUrl);
    EXPECT_NE(ReadText(ManifestFile(DataDir())).find("\"listIdentity\":\"levels\""), std::string::npos);

    Stop();
    settings.initialAssetBundleLists = {{"other", "9"}};
    StartLoggedOn();
    EXPECT_EQ(Velder::Manifest_ResourceVersionDescription(), "levels:2.0.0,ui:1.1") << "the stored manifest stays";
    Velder::Debug_Manifest_RenewRuntimeManifest();
    EXPECT_EQ(Velder::Manifest_ResourceVersionDescription(), "other:9");
}

TEST_F(Features, BootInitialisesManifestThenAssetBundlesBeforeTheRouter) {
    std::vector<std::string> trace;
    StepProbe::trace = &trace;
    Start<StepProbe>();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    // The vector is a local, while the framework object lives on until the fixture is torn down,
    // so the pointer is cleared before the vector goes away.
    StepProbe::trace = nullptr;
    // Comparing the whole vector also proves that the step ran just once.
    EXPECT_EQ(trace, std::vector<std::string>{"asset bundles; manifest present; router absent"});
}

TEST_F(Features, FailedManifestWriteLeavesTheInstalledManifest) {
    StartLoggedOn();
    // The first run only puts the default manifest on disk. The second object then starts with
    // writes working, and the failure is switched on after its boot.
    Stop();
    Start<FailingManifestWrites>();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    const std::string before = ReadText(ManifestFile(DataDir()));

    FailingManifestWrites::failWrites = true;
    auto& manifest = Velder::Manifest_LoadRuntimeManifest();
    // Keeps only main_assets of the three entries, a change that is easy to see in both the
    // version text and the file.
    manifest.resourceInfos.resize(1);
    EXPECT_FALSE(Velder::Manifest_UpdateRuntimeManifest(manifest));
    FailingManifestWrites::failWrites = false;
    // The edit was made on the object the load had returned, so this shows that a refused write
    // does not leave the shortened list behind in memory.
    EXPECT_EQ(Velder::Manifest_LoadRuntimeManifest().resourceInfos.size(), 3u);
    EXPECT_EQ(Velder::Manifest_ResourceVersionDescription(), "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0");
    // The file must match byte for byte, which rules out a partly written manifest too.
    EXPECT_EQ(ReadText(ManifestFile(DataDir())), before);

    // A good write installs it, and the renewal brings the default back.
    auto& again = Velder::Manifest_LoadRuntimeManifest();
    again.resourceInfos.resize(1);
    EXPECT_TRUE(Velder::Manifest_UpdateRuntimeManifest(again));
    EXPECT_EQ(Velder::Manifest_ResourceVersionDescription(), "main_assets:1.0.0");
    Velder::Debug_Manifest_RenewRuntimeManifest();
    EXPECT_EQ(Velder::Manifest_LoadRuntimeManifest().resourceInfos.size(), 3u);
}

TEST_F(Features, RestoringTheRuntimeManifestWritesTheDefaultAgain) {
    Velder& velder = StartLoggedOn();
    auto& manifest = Velder::Manifest_LoadRuntimeManifest();
    manifest.resourceInfos.resize(1);
    // The shortened manifest has to be really installed first, otherwise the restore would have
    // nothing to undo.
    ASSERT_TRUE(Velder::Manifest_UpdateRuntimeManifest(manifest));
    velder.OnRestoreRuntimeManifest();
    EXPECT_EQ(Velder::Manifest_ResourceVersionDescription(), "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0");
    // The version text shows only the manifest in memory. The word scenes belongs to an entry that
    // the resize dropped, so finding it in the file proves that the default was written to disk as
    // well.
    EXPECT_NE(ReadText(ManifestFile(DataDir())).find("scenes"), std::string::npos);
}

TEST_F(Features, MergedParameterDictionaryIsOneMapWithTheEngineVersion) {
    StartLoggedOn();
    auto& first = Velder::Manifest_GetAppManifest();
    auto& second = Velder::Manifest_GetAppManifest();
    // Compares addresses, not contents: both calls must return the same map and not equal copies.
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(first.contains("engineVersion"));
    // The list appears in the map as the name of its type, not as its entries.
    EXPECT_EQ(first.at("resourceInfos"), "VelderFramework.AppManifest.AssetBundleListInfo[]");
    EXPECT_EQ(Velder::Manifest_GetBuildManifest().appVersion, Velder::velder->OnAppVersionRequired());
}

TEST_F(Features, UrlSchemeEventReachesTheReceiverThroughTheDispatcher) {
    StartLoggedOn();
    std::vector<std::map<std::string, std::string>> received;
    Velder::Notification_SetURLSchemeReceiver([&](const std::map<std::string, std::string>& p) { received.push_back(p); });
    // The event is addressed to the dispatcher by its object name, and the text before the first
    // colon tells it what kind of event this is.
    engine.PostNativeEvent(std::string(VelderFramework::VelderMainthreadDispatcher::kObjectName),
                           "URLScheme:app://host?a=1&b=2");
    Frame();
    ASSERT_EQ(received.size(), 1u);
    // Only the query reaches the receiver, split into its pairs; the scheme and host are left out.
    EXPECT_EQ(received[0], (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

TEST_F(Features, MailboxFileLivesUnderTheTestBasePath) {
    StartLoggedOn();
    std::filesystem::create_directories(DataDir());
    platform::WriteFileAtomically(DataDir() / "URLSchemeFile", std::vector<std::uint8_t>{'a', 'p', 'p', ':', '/', '/', 'h', '?', 'k', '=', 'v'});
    std::vector<std::map<std::string, std::string>> received;
    Velder::Notification_SetURLSchemeReceiver([&](const std::map<std::string, std::string>& p) { received.push_back(p); });
    // No frame has run since the receiver was set, so the waiting URL must be delivered within
    // that call.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].at("k"), "v");
    // The file is gone once it has been read, so the same URL cannot be delivered a second time.
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "URLSchemeFile"));
}

TEST_F(Features, PackagedResourcesLoadThroughTheDispatcher) {
    StartLoggedOn();
    resources.Register("Texts/hello", std::make_shared<platform::TextAsset>("hello", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    std::optional<std::string> text;
    Velder::Resources_LoadAsset<platform::TextAsset>(
        "Texts/hello", [&](const std::string&, std::shared_ptr<platform::TextAsset> asset) { text = asset->Text(); },
        [&](const std::string&, VelderFramework::AssetBundleLoadError, const std::string& reason,
            VelderFramework::VelderStatus) { text = "failed:" + reason; });
    ASSERT_TRUE(RunUntil([&] { return text.has_value(); }));
    EXPECT_EQ(*text, "hello");
}

}  // namespace
}  // namespace velder_testing
