#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bundles/asset_bundle.h"
#include "platform/engine/engine.h"
#include "platform/platform_export.h"

namespace platform {

enum class SceneLoadMode { Single, Additive };

// An asynchronous scene load: the scene asset is read on the bundle's
// worker, then (on a poll, main thread) handed to the engine. Done once the
// engine holds the scene's objects: for Single after the engine's scene
// switch at the end of a frame, for Additive at once.
class VELDER_PLATFORM_EXPORT SceneLoadOperation {
public:
    bool IsDone();
    // False when the bundle had no scene of that name (valid once done).
    bool Succeeded() const { return succeeded_; }

private:
    friend class BundleSceneLoader;
    Engine* engine_ = nullptr;
    std::string sceneName_;
    SceneLoadMode mode_ = SceneLoadMode::Single;
    std::shared_ptr<AssetLoadOperation> read_;
    bool applied_ = false;
    bool succeeded_ = false;
    std::uint64_t appliedFrame_ = 0;
};

// Scene loading out of bundles through the engine stand-in. Single replaces
// the scene (objects not kept across scenes go; the scene's objects come at
// the end of the frame, or at once outside a frame); Additive adds the
// scene's objects to the running scene at once.
class VELDER_PLATFORM_EXPORT BundleSceneLoader {
public:
    // False when the bundle has no scene asset of that name.
    static bool LoadScene(Engine& engine, AssetBundle& bundle, const std::string& sceneName, SceneLoadMode mode);
    static std::shared_ptr<SceneLoadOperation> LoadSceneAsync(Engine& engine, AssetBundle& bundle,
                                                              const std::string& sceneName, SceneLoadMode mode);

private:
    friend class SceneLoadOperation;
    static bool apply(Engine& engine, const std::shared_ptr<Asset>& asset, const std::string& sceneName,
                      SceneLoadMode mode);
};

}  // namespace platform
