/*
 * Turns a bundle's scene asset into engine objects, created at once or through a scene registered
 * under the requested name. Both load paths share apply(); the asynchronous one only starts the
 * read, and a later IsDone() poll applies it.
 */
#include "platform/bundles/bundle_scene_loader.h"

namespace platform {

bool BundleSceneLoader::apply(Engine& engine, const std::shared_ptr<Asset>& asset, const std::string& sceneName,
                              SceneLoadMode mode) {
    const auto scene = std::dynamic_pointer_cast<SceneAsset>(asset);
    // The cast gives null both for a missing asset and for one of another type.
    if (!scene) return false;
    const SceneDescription description = scene->Scene();
    if (mode == SceneLoadMode::Additive) {
        for (const auto& name : description.objectNames) engine.CreateObject(name);
        return true;
    }
    // The description is captured by value, so the registered builder does not depend on the asset
    // staying alive.
    engine.RegisterScene(sceneName, [description](Engine& e) {
        for (const auto& name : description.objectNames) e.CreateObject(name);
    });
    return engine.LoadScene(sceneName);
}

bool BundleSceneLoader::LoadScene(Engine& engine, AssetBundle& bundle, const std::string& sceneName,
                                  SceneLoadMode mode) {
    return apply(engine, bundle.LoadAsset(sceneName, BundleAssetType::Scene), sceneName, mode);
}

std::shared_ptr<SceneLoadOperation> BundleSceneLoader::LoadSceneAsync(Engine& engine, AssetBundle& bundle,
                                                                      const std::string& sceneName,
                                                                      SceneLoadMode mode) {
    auto operation = std::make_shared<SceneLoadOperation>();
    // Kept as a raw pointer, so the engine must outlive polling.
    operation->engine_ = &engine;
    operation->sceneName_ = sceneName;
    operation->mode_ = mode;
    operation->read_ = bundle.LoadAssetAsync(sceneName, BundleAssetType::Scene);
    return operation;
}

bool SceneLoadOperation::IsDone() {
    if (!applied_) {
        if (!read_->IsDone()) return false;
        // Set before applying, so later polls neither apply twice nor touch the released read.
        applied_ = true;
        appliedFrame_ = engine_->FrameCount();
        succeeded_ = BundleSceneLoader::apply(*engine_, read_->LoadedAsset(), sceneName_, mode_);
        read_.reset();
        if (!succeeded_ || mode_ == SceneLoadMode::Additive) return true;
    }
    if (!succeeded_ || mode_ == SceneLoadMode::Additive) return true;
    // The name alone would match at once when the active scene is reloaded; applied in frame 10,
    // it is done from frame 11.
    return engine_->ActiveScene() == sceneName_ && engine_->FrameCount() > appliedFrame_;
}

}  // namespace platform
