/*
 * Runs the resource-loading frame task against files in a scratch folder and checks which of its
 * two callbacks fires and with what. Load starts the task, pumps the runner until it has finished
 * and returns what the callbacks wrote down, so a test reads like one synchronous call. The last
 * tests ask the loader and the status type directly.
 */
#include "framework/core/resources/request_frame_task.h"

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/tasks/frame_task_runner.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace VelderFramework;

struct Outcome {
    std::optional<std::string> loadedText;
    std::optional<AssetBundleLoadError> error;
    std::string reason;
};

struct PackagedResources : ::testing::Test {
    testing_support::ScratchDir dir;
    platform::WorkerPool workers{1};
    platform::ResourceLoader loader{dir.Path(), workers};
    platform::ManualClock clock;
    platform::FrameTaskRunner runner{clock};

    PackagedResources() { std::ofstream(dir / "BuildManifest.txt") << "{\"appVersion\":\"1.0.0\"}"; }

    // The callbacks write into a local by reference. That holds because the loop runs frames until
    // the runner has no task left, and the function returns only after that.
    template <class T>
    Outcome Load(const std::string& path) {
        Outcome outcome;
        runner.Start(RequestFrameTask<T>(
            path, loader.LoadAsync(path),
            [&](const std::string&, std::shared_ptr<T> asset) {
                // Text is read for the text type alone; for another type a placeholder marks that
                // the success callback ran.
                if constexpr (std::is_same_v<T, platform::TextAsset>) outcome.loadedText = asset->Text();
                else outcome.loadedText = "";
            },
            [&](const std::string&, AssetBundleLoadError e, const std::string& reason, VelderStatus status) {
                EXPECT_FALSE(status.HasError());
                outcome.error = e;
                outcome.reason = reason;
            }));
        while (runner.RunningCount() > 0) runner.RunFrame();
        return outcome;
    }
};

TEST_F(PackagedResources, LoadsAnExistingTextResource) {
    auto outcome = Load<platform::TextAsset>("BuildManifest");
    EXPECT_EQ(outcome.loadedText, "{\"appVersion\":\"1.0.0\"}");
}

TEST_F(PackagedResources, MissingResourceIsNotContained) {
    auto outcome = Load<platform::TextAsset>("Missing");
    EXPECT_EQ(outcome.error, AssetBundleLoadError::NotContained);
    EXPECT_EQ(outcome.reason,
              "searching asset name:Missing is not contained by any AssetBundles in all AssetBundleList.");
}

TEST_F(PackagedResources, ResourceOfAnotherTypeIsNullAssetFound) {
    // The file exists, but as text, so the request ends in a different error from the one for a
    // missing name.
    auto outcome = Load<platform::AudioAsset>("BuildManifest");
    EXPECT_EQ(outcome.error, AssetBundleLoadError::NullAssetFound);
    EXPECT_EQ(outcome.reason,
              "loaded assetName:BuildManifest type:platform.AudioAsset is null. maybe type does not matched. please "
              "check asset type and that bundle contains this asset.");
}

TEST_F(PackagedResources, PathsLeavingTheFolderFindNothing) {
    std::ofstream(dir / "secret.txt") << "x";
    std::filesystem::create_directory(dir / "res");
    // The root of this loader is the res folder and the file does exist one level above it, so
    // null here means the path was refused, not that the file is absent.
    platform::ResourceLoader inner{dir / "res", workers};
    EXPECT_EQ(inner.Load("../secret"), nullptr);
    EXPECT_EQ(inner.Load((dir / "secret").string()), nullptr);
}

TEST(VelderStatus, ToStringWritesBothFlags) {
    EXPECT_EQ(VelderStatus{}.ToString(), "inMaintenance:False isAuthFailed:False");
    EXPECT_EQ((VelderStatus{false, true}.ToString()), "inMaintenance:False isAuthFailed:True");
    EXPECT_TRUE((VelderStatus{true, false}.HasError()));
}

}  // namespace
