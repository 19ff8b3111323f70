/*
 * Opens a bundle archive by checking its header and asset table, then loads single assets from it
 * on request. The bundle holds the open archive through a shared pointer under its own mutex.
 * Reads and loads copy that pointer, release the mutex and work on the copy, so slow file access
 * never blocks other calls on the bundle. Asynchronous loads run the same Load as synchronous
 * ones, on a worker or, without a pool, before the call returns.
 */
#include "platform/bundles/asset_bundle.h"

#include <map>

#include "platform/bundles/detail/file_handle.h"

namespace platform {
namespace detail {

// The open file with its index and the assets loaded so far. The bundle and its running loads
// share ownership, so the file stays open until the last of them lets go. The index is not changed
// after Open and is read without a lock; loadedMutex guards only the map.
struct OpenArchive {
    FileHandle file;
    BundleArchiveIndex index;
    BundleContentDecoder decoder;
    std::mutex loadedMutex;
    std::map<std::string, std::shared_ptr<Asset>> loaded;  // an asset loads once per open bundle

    // Only the one asset's bytes are read and decoded, never the whole file.
    AssetBundle::ContentResult Read(const BundleArchiveIndex::Entry& entry) {
        std::vector<std::uint8_t> stored(entry.size);
        if (!file.ReadAt(entry.offset, stored)) return AssetBundle::LoadFailure{"cannot read the asset's bytes"};
        auto decoded = decoder.Decode(entry.coding, std::move(stored), entry.contentSize, entry.contentCrc);
        if (auto* failure = std::get_if<BundleContentDecoder::Failure>(&decoded))
            return AssetBundle::LoadFailure{std::move(failure->reason)};
        return std::get<std::vector<std::uint8_t>>(std::move(decoded));
    }

    std::shared_ptr<Asset> Load(const std::string& name, std::optional<BundleAssetType> type) {
        const BundleArchiveIndex::Entry* entry = index.Find(name);
        // The type is checked before the cache, so asking for the wrong type gives null even when
        // the asset is already loaded.
        if (!entry || (type && entry->type != *type)) return nullptr;
        {
            // Held for the lookup only, so decoding one asset does not hold up others. Two threads
            // may therefore both miss here and decode the same asset.
            std::lock_guard lock(loadedMutex);
            if (auto it = loaded.find(name); it != loaded.end()) return it->second;
        }
        auto content = Read(*entry);
        auto* bytes = std::get_if<std::vector<std::uint8_t>>(&content);
        if (!bytes) return nullptr;
        auto asset = MakeBundleAsset(entry->type, entry->name, std::move(*bytes));
        // Failures are not remembered; the next call for this name reads the file again.
        if (!asset) return nullptr;
        std::lock_guard lock(loadedMutex);
        // When another thread stored the asset first, try_emplace keeps that one and this copy is
        // dropped, so both callers share one object.
        return loaded.try_emplace(name, std::move(asset)).first->second;
    }
};

}  // namespace detail

AssetBundle::OpenResult AssetBundle::Open(const std::filesystem::path& file, WorkerPool* workers,
                                          std::shared_ptr<void> pin) {
    detail::FileHandle handle = detail::FileHandle::OpenRead(file);
    if (!handle) return OpenFailure{"cannot open the bundle file " + file.string()};
    const auto size = handle.Size();
    if (!size) return OpenFailure{"the bundle is not a regular file: " + file.string()};
    std::vector<std::uint8_t> head(BundleArchiveIndex::kHeaderSize);
    if (*size < head.size() || !handle.ReadAt(0, head)) return OpenFailure{"the file is too short for a bundle archive"};
    const auto tableBytes = BundleArchiveIndex::ParseHeader(head, *size);
    if (const auto* failure = std::get_if<BundleArchiveIndex::Failure>(&tableBytes)) return OpenFailure{failure->reason};
    // The table's length is known only from the header. The buffer grows to hold both and is read
    // again from offset 0, so Parse sees them as one block.
    head.resize(head.size() + std::get<std::uint64_t>(tableBytes));
    if (!handle.ReadAt(0, head)) return OpenFailure{"cannot read the asset table"};
    auto parsed = BundleArchiveIndex::Parse(head, *size);
    if (auto* failure = std::get_if<BundleArchiveIndex::Failure>(&parsed)) return OpenFailure{std::move(failure->reason)};
    auto archive = std::make_shared<detail::OpenArchive>();
    archive->file = std::move(handle);
    archive->index = std::move(std::get<BundleArchiveIndex>(parsed));
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<AssetBundle>(new AssetBundle(std::move(archive), workers, std::move(pin)));
}

AssetBundle::AssetBundle(std::shared_ptr<detail::OpenArchive> archive, WorkerPool* workers, std::shared_ptr<void> pin)
    : archive_(std::move(archive)), workers_(workers), pin_(std::move(pin)) {}

AssetBundle::~AssetBundle() = default;

bool AssetBundle::IsValid() const {
    std::lock_guard lock(mutex_);
    return archive_ != nullptr;
}

std::vector<std::string> AssetBundle::AssetNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    if (archive_)
        for (const auto& entry : archive_->index.Entries()) names.push_back(entry.name);
    return names;
}

std::optional<BundleAssetType> AssetBundle::TypeOf(const std::string& name) const {
    std::lock_guard lock(mutex_);
    if (!archive_) return std::nullopt;
    const auto* entry = archive_->index.Find(name);
    return entry ? std::optional(entry->type) : std::nullopt;
}

std::optional<std::uint32_t> AssetBundle::FormatVersion() const {
    std::lock_guard lock(mutex_);
    return archive_ ? std::optional(archive_->index.FormatVersion()) : std::nullopt;
}

AssetBundle::ContentResult AssetBundle::ReadContent(const std::string& name) const {
    std::shared_ptr<detail::OpenArchive> archive;
    {
        std::lock_guard lock(mutex_);
        archive = archive_;
    }
    if (!archive) return LoadFailure{"the bundle is unloaded"};
    const auto* entry = archive->index.Find(name);
    if (!entry) return LoadFailure{"the bundle has no asset " + name};
    return archive->Read(*entry);
}

std::shared_ptr<AssetLoadOperation> AssetBundle::LoadAssetAsync(const std::string& name,
                                                                 std::optional<BundleAssetType> type) {
    auto operation = std::make_shared<AssetLoadOperation>();
    std::shared_ptr<detail::OpenArchive> archive;
    {
        std::lock_guard lock(mutex_);
        archive = archive_;
    }
    if (!archive) {
        // Finished even without an archive, or a caller polling IsDone would wait for ever.
        operation->Finish(nullptr);
    } else if (workers_) {
        // The job keeps the archive open, so an unload meanwhile is safe.
        workers_->Post([operation, archive, name, type] { operation->Finish(archive->Load(name, type)); });
    } else {
        operation->Finish(archive->Load(name, type));
    }
    return operation;
}

std::shared_ptr<Asset> AssetBundle::LoadAsset(const std::string& name, std::optional<BundleAssetType> type) {
    std::shared_ptr<detail::OpenArchive> archive;
    {
        std::lock_guard lock(mutex_);
        archive = archive_;
    }
    return archive ? archive->Load(name, type) : nullptr;
}

void AssetBundle::Unload() {
    // These locals outlive the lock, so the releases, which may close the file and run the pin's
    // deleter, happen after mutex_ is free. A second call moves null pointers and does nothing.
    std::shared_ptr<detail::OpenArchive> archive;
    std::shared_ptr<void> pin;
    {
        std::lock_guard lock(mutex_);
        archive = std::move(archive_);
        pin = std::move(pin_);
    }
}

}  // namespace platform
