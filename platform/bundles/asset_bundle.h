#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/bundles/bundle_archive_index.h"
#include "platform/bundles/bundle_assets.h"
#include "platform/platform_export.h"
#include "platform/worker/worker_pool.h"

namespace platform {

namespace detail {
struct OpenArchive;
}

// One asynchronous asset load out of an open bundle: the bundle's worker
// fills the asset, then sets the done flag; the caller polls IsDone() (once
// per frame) and reads LoadedAsset() after it turned true.
class VELDER_PLATFORM_EXPORT AssetLoadOperation {
public:
    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    // Null when the bundle has no asset of that name and the asked type, was
    // unloaded, or its content could not be read.
    const std::shared_ptr<Asset>& LoadedAsset() const { return asset_; }

    void Finish(std::shared_ptr<Asset> asset) {
        asset_ = std::move(asset);
        done_.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> done_{false};
    std::shared_ptr<Asset> asset_;
};

// An opened bundle archive. Opening validates the header and the whole table
// (see bundle_archive_format.md) before anything is read; contents are read
// on demand at their offsets and, when compressed, decompressed one asset at
// a time as they load. Unload() closes the archive and drops the
// assets it handed out from its own keeping (holders of an asset keep their
// copy); afterwards the bundle is no longer valid and loads give nothing.
class VELDER_PLATFORM_EXPORT AssetBundle {
public:
    struct OpenFailure {
        std::string reason;
    };
    using OpenResult = std::variant<std::shared_ptr<AssetBundle>, OpenFailure>;

    // `pin` is released when the bundle is unloaded or destroyed (the storage
    // cache uses it to know which of its entries are open). Loads run on
    // `workers` when given, else at once on the calling thread.
    static OpenResult Open(const std::filesystem::path& file, WorkerPool* workers = nullptr,
                           std::shared_ptr<void> pin = nullptr);

    ~AssetBundle();
    AssetBundle(const AssetBundle&) = delete;
    AssetBundle& operator=(const AssetBundle&) = delete;

    struct LoadFailure {
        std::string reason;
    };
    using ContentResult = std::variant<std::vector<std::uint8_t>, LoadFailure>;

    bool IsValid() const;
    // The archive's format version; absent once unloaded.
    std::optional<std::uint32_t> FormatVersion() const;
    std::vector<std::string> AssetNames() const;
    std::optional<BundleAssetType> TypeOf(const std::string& name) const;

    // `type` absent loads the asset whatever its type.
    std::shared_ptr<AssetLoadOperation> LoadAssetAsync(const std::string& name,
                                                       std::optional<BundleAssetType> type);
    template <class T>
    std::shared_ptr<AssetLoadOperation> LoadAssetAsync(const std::string& name) {
        return LoadAssetAsync(name, BundleAssetTypeOf<T>());
    }
    std::shared_ptr<Asset> LoadAsset(const std::string& name, std::optional<BundleAssetType> type);
    // One asset's decoded content, read afresh and checked against the table
    // (size, and CRC in version 2), or why it cannot be had: what a load
    // gives as null, with its reason.
    ContentResult ReadContent(const std::string& name) const;

    void Unload();

private:
    // Inside the library only, as the detail:: type it takes.
    VELDER_PLATFORM_NO_EXPORT AssetBundle(std::shared_ptr<detail::OpenArchive> archive, WorkerPool* workers, std::shared_ptr<void> pin);

    mutable std::mutex mutex_;
    std::shared_ptr<detail::OpenArchive> archive_;  // null once unloaded
    WorkerPool* workers_;
    std::shared_ptr<void> pin_;
};

}  // namespace platform
