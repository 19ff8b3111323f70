/*
 * Loads scenes from an asset bundle into an engine, both at once and as an operation that finishes
 * over frames. The fixture opens a sample archive and seeds the engine with "Old" and "Kept", the
 * second marked to survive a scene change. Which of the two remains afterwards tells a Single load
 * from an Additive one.
 */
#include "platform/bundles/bundle_scene_loader.h"

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/storage/atomic_file.h"
#include "tests/platform/bundles/bundle_test_support.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::BundleSceneLoader;
using platform::SceneLoadMode;

class BundleSceneLoaderTest : public testing::Test {
protected:
    BundleSceneLoaderTest() {
        EXPECT_TRUE(platform::WriteFileAtomically(dir / "b.bundle", bundle_test::SampleArchive()));
        bundle = std::get<std::shared_ptr<platform::AssetBundle>>(platform::AssetBundle::Open(dir / "b.bundle", &workers));
        engine.CreateObject("Old");
        engine.KeepAcrossScenes(engine.CreateObject("Kept"));
    }

    // Lets the worker go idle before each look at the operation, so the frames needed do not hang
    // on thread timing. The bound of 1000 frames turns a load that never finishes into a false
    // result instead of a hang.
    bool RunUntilDone(platform::SceneLoadOperation& operation) {
        for (int frame = 0; frame < 1000; ++frame) {
            workers.WaitIdle();
            if (operation.IsDone()) return true;
            engine.RunFrame();
        }
        return false;
    }

    // Order matters: members are destroyed in reverse, so the bundle goes before the pool it was
    // opened with, the engine before its clock, and the directory last.
    testing_support::ScratchDir dir;
    platform::WorkerPool workers{1};
    platform::ManualClock clock;
    platform::Engine engine{clock};
    std::shared_ptr<platform::AssetBundle> bundle;
};

TEST_F(BundleSceneLoaderTest, SingleReplacesTheSceneAtOnceOutsideAFrame) {
    EXPECT_TRUE(BundleSceneLoader::LoadScene(engine, *bundle, "Stage", SceneLoadMode::Single));
    EXPECT_EQ(engine.ActiveScene(), "Stage");
    EXPECT_TRUE(engine.FindObject("Ground"));
    EXPECT_TRUE(engine.FindObject("Player"));
    EXPECT_TRUE(engine.FindObject("Kept"));
    EXPECT_FALSE(engine.FindObject("Old"));
}

TEST_F(BundleSceneLoaderTest, AdditiveAddsTheObjectsToTheRunningScene) {
    EXPECT_TRUE(BundleSceneLoader::LoadScene(engine, *bundle, "Stage", SceneLoadMode::Additive));
    EXPECT_TRUE(engine.FindObject("Ground"));
    EXPECT_TRUE(engine.FindObject("Old"));
    // No Single load has run, so the name is still empty: adding objects does not rename the
    // scene.
    EXPECT_EQ(engine.ActiveScene(), "");
}

TEST_F(BundleSceneLoaderTest, AsynchronousLoadsAreDoneOnceTheEngineHoldsTheScene) {
    auto single = BundleSceneLoader::LoadSceneAsync(engine, *bundle, "Stage", SceneLoadMode::Single);
    ASSERT_TRUE(RunUntilDone(*single));
    EXPECT_TRUE(single->Succeeded());
    EXPECT_EQ(engine.ActiveScene(), "Stage");
    EXPECT_TRUE(engine.FindObject("Player"));
    EXPECT_FALSE(engine.FindObject("Old"));

    auto additive = BundleSceneLoader::LoadSceneAsync(engine, *bundle, "Stage", SceneLoadMode::Additive);
    ASSERT_TRUE(RunUntilDone(*additive));
    EXPECT_TRUE(additive->Succeeded());
    EXPECT_EQ(engine.ObjectCount(), 5u);  // Kept, Ground, Player and a second Ground and Player
}

TEST_F(BundleSceneLoaderTest, ANameThatIsNoSceneOfTheBundleLoadsNothing) {
    // "greeting" is in the archive, but as a text, so a matching name of the wrong kind must fail
    // too.
    EXPECT_FALSE(BundleSceneLoader::LoadScene(engine, *bundle, "greeting", SceneLoadMode::Single));
    EXPECT_FALSE(BundleSceneLoader::LoadScene(engine, *bundle, "Nowhere", SceneLoadMode::Additive));
    auto missing = BundleSceneLoader::LoadSceneAsync(engine, *bundle, "Nowhere", SceneLoadMode::Single);
    ASSERT_TRUE(RunUntilDone(*missing));
    EXPECT_FALSE(missing->Succeeded());
    EXPECT_TRUE(engine.FindObject("Old"));
    bundle->Unload();
    EXPECT_FALSE(BundleSceneLoader::LoadScene(engine, *bundle, "Stage", SceneLoadMode::Single));
}

}  // namespace
