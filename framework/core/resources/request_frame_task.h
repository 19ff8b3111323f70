/*
 * Polls a resource request once per frame, then calls exactly one of two callbacks: success with
 * the typed asset, or failure with an error code. The task has to be started by a dispatcher or
 * another runner to make progress.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/core/types/asset_bundle_load_error.h"
#include "framework/core/types/velder_status.h"
#include "platform/resources/resource_loader.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

template <class T>
using AssetLoadSucceeded = std::function<void(const std::string& assetName, std::shared_ptr<T> asset)>;
using AssetLoadFailed = std::function<void(const std::string& assetName, AssetBundleLoadError error,
                                           const std::string& reason, VelderStatus status)>;

// Waits for a packaged-resource load and reports it as an asset of type T.
template <class T>
platform::FrameTask RequestFrameTask(std::string assetName, std::shared_ptr<platform::ResourceRequest> request,
                                     AssetLoadSucceeded<T> succeeded, AssetLoadFailed failed) {
    while (!request->IsDone()) co_yield platform::NextFrame{};
    // The reference stays usable because the coroutine holds its own share of the request.
    const auto& loaded = request->LoadedAsset();
    if (!loaded) {
        failed(assetName, AssetBundleLoadError::NotContained,
               "searching asset name:" + assetName +
                   " is not contained by any AssetBundles in all AssetBundleList.",
               VelderStatus{});
        co_return;
    }
    // The loaded pointer is not null here, so a null result means the asset is of another type
    // than T. The cast shares ownership with the request.
    auto typed = std::dynamic_pointer_cast<T>(loaded);
    if (!typed) {
        failed(assetName, AssetBundleLoadError::NullAssetFound,
               "loaded assetName:" + assetName + " type:" + std::string(T::kTypeName) +
                   " is null. maybe type does not matched. please check asset type and that bundle contains this asset.",
               VelderStatus{});
        co_return;
    }
    succeeded(assetName, std::move(typed));
}

}  // namespace VelderFramework
