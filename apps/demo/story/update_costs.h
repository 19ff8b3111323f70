#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirlo_demo {

// What a list update cost the player, bundle by bundle: what the published
// lists say, and what the host answered for the new version's bundles.

// One bundle as a published list names it.
struct PublishedBundle {
    std::string bundleName;
    std::uint32_t crc = 0;
    std::string hash;
    std::uint64_t size = 0;
};

// The bundles of a published list file; absent when the file is not a list.
std::optional<std::vector<PublishedBundle>> ReadPublishedList(const std::filesystem::path& listFile);

struct BundleCost {
    enum class Kind { FromCache, Whole, Patch };
    std::string bundleName;
    Kind kind = Kind::FromCache;
    std::uint64_t bytes = 0;       // bytes on the wire
    std::uint64_t wholeBytes = 0;  // what the whole bundle costs
};

// Whether a bundle of the new list is the one of the old list (same name,
// version hash, CRC and size): its bytes are held already.
bool IsUnchanged(const PublishedBundle& bundle, const std::vector<PublishedBundle>& oldList);

// "1.2 KiB", "512 KiB": one decimal below 10 KiB.
std::string KiB(std::uint64_t bytes);
// "main_assets_music: from the cache", "main_assets_bundle: whole 1.2 KiB",
// "main_assets_pictures: patch 1.2 KiB of 320 KiB".
std::string CostLine(const BundleCost& cost);
// "the update fetched 1.2 KiB; a whole download of its bundles would have cost 513 KiB".
std::string CostSummary(const std::vector<BundleCost>& costs);

}  // namespace mirlo_demo
