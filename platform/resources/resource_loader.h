#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform_export.h"
#include "platform/resources/asset.h"
#include "platform/worker/worker_pool.h"

namespace platform {

// One asynchronous load. The loader's worker fills `asset` and then sets the
// done flag; the main thread polls IsDone() once per frame and reads Asset()
// only after it turned true.
class VELDER_PLATFORM_EXPORT ResourceRequest {
public:
    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    // Absent when no packaged resource has that path.
    const std::shared_ptr<Asset>& LoadedAsset() const { return asset_; }

private:
    friend class ResourceLoader;
    void finish(std::shared_ptr<Asset> asset) {
        asset_ = std::move(asset);
        done_.store(true, std::memory_order_release);
    }
    std::atomic<bool> done_{false};
    std::shared_ptr<Asset> asset_;
};

// The resources the app ships: files in one folder, addressed by their path
// relative to it without the extension ("BuildManifest" finds
// "BuildManifest.txt"). The extension decides the asset type. Paths that are
// absolute or step out with ".." find nothing. Resources can also be
// registered in memory (generated at build time, or by tests).
class VELDER_PLATFORM_EXPORT ResourceLoader {
public:
    ResourceLoader(std::filesystem::path folder, WorkerPool& workers);

    std::shared_ptr<ResourceRequest> LoadAsync(const std::string& assetPath);
    // Synchronous form for start-up code.
    std::shared_ptr<Asset> Load(const std::string& assetPath);
    void Register(const std::string& assetPath, std::shared_ptr<Asset> asset);
    // Drops the loader's cached copy; holders keep theirs alive.
    void Unload(const std::shared_ptr<Asset>& asset);

private:
    std::shared_ptr<Asset> loadFromFolder(const std::string& assetPath) const;

    std::filesystem::path folder_;
    WorkerPool* workers_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Asset>> cache_;
};

}  // namespace platform
