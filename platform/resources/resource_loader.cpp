/*
 * Finds an asset by its path without extension, first in a cache and then in the folder. LoadAsync
 * runs the same Load on a worker and delivers the result through the request. Register fills the
 * same cache, so a registered asset wins over a file of that path. Since workers and callers share
 * the cache, it is touched only under mutex_.
 */
#include "platform/resources/resource_loader.h"

#include <array>
#include <fstream>
#include <iterator>
#include <string_view>

namespace platform {

namespace {

enum class Kind { Text, Audio };

struct Extension {
    std::string_view ext;
    Kind kind;
};

// The order is the precedence: if both "a.txt" and "a.json" exist, "a" gives the first and the
// second is never reached.
constexpr std::array<Extension, 8> kExtensions{{{".txt", Kind::Text},
                                                 {".json", Kind::Text},
                                                 {".xml", Kind::Text},
                                                 {".csv", Kind::Text},
                                                 {".bytes", Kind::Text},
                                                 {".md", Kind::Text},
                                                 {".wav", Kind::Audio},
                                                 {".ogg", Kind::Audio}}};

bool isSafeRelative(const std::string& path) {
    if (path.empty()) return false;
    std::filesystem::path p(path);
    if (p.is_absolute()) return false;
    // Whole path components are compared, so "a..b/c" passes while "a/../b" is refused.
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

std::vector<std::uint8_t> readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ResourceLoader::ResourceLoader(std::filesystem::path folder, WorkerPool& workers)
    : folder_(std::move(folder)), workers_(&workers) {}

std::shared_ptr<ResourceRequest> ResourceLoader::LoadAsync(const std::string& assetPath) {
    auto request = std::make_shared<ResourceRequest>();
    // The job holds a plain pointer to the loader, which must outlive every posted job. The
    // request is shared, so it survives a caller that drops it.
    workers_->Post([this, request, assetPath] { request->finish(Load(assetPath)); });
    return request;
}

std::shared_ptr<Asset> ResourceLoader::Load(const std::string& assetPath) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = cache_.find(assetPath); found != cache_.end()) return found->second;
    }
    // The file is read without the lock, so a slow read does not hold up other callers. Two
    // threads may thus load the same path at once; emplace then keeps the entry that came first,
    // including one registered meanwhile. A miss is not cached, so the next call looks in the
    // folder again.
    auto asset = loadFromFolder(assetPath);
    if (asset) {
        std::lock_guard lock(mutex_);
        cache_.emplace(assetPath, asset);
    }
    return asset;
}

void ResourceLoader::Register(const std::string& assetPath, std::shared_ptr<Asset> asset) {
    std::lock_guard lock(mutex_);
    cache_[assetPath] = std::move(asset);
}

void ResourceLoader::Unload(const std::shared_ptr<Asset>& asset) {
    std::lock_guard lock(mutex_);
    // Matching is by pointer, so an asset registered under several paths loses all of those
    // entries.
    std::erase_if(cache_, [&](const auto& entry) { return entry.second == asset; });
}

std::shared_ptr<Asset> ResourceLoader::loadFromFolder(const std::string& assetPath) const {
    if (!isSafeRelative(assetPath)) return nullptr;
    for (const auto& [ext, kind] : kExtensions) {
        // The extension is appended, not substituted, so a dot in the name survives: "v1.2" is
        // looked up as "v1.2.txt".
        std::filesystem::path file = folder_ / (assetPath + std::string(ext));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        auto bytes = readAll(file);
        std::string name = std::filesystem::path(assetPath).filename().string();
        if (kind == Kind::Audio) return std::make_shared<AudioAsset>(name, std::move(bytes));
        return std::make_shared<TextAsset>(name, std::move(bytes));
    }
    return nullptr;
}

}  // namespace platform
