/*
 * Works out what a bundle update cost and words it for the story. ReadPublishedList turns a list
 * file into bundles, and IsUnchanged compares one of them with an older list. CostLine and
 * CostSummary then word the costs a caller has gathered, both through KiB, so amounts read alike.
 * The functions share no state.
 */
#include "apps/demo/story/update_costs.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace mirlo_demo {

std::optional<std::vector<PublishedBundle>> ReadPublishedList(const std::filesystem::path& listFile) {
    std::ifstream in(listFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions switched off, bad JSON gives a discarded value, which is no object and so
    // fails the check below.
    const auto list = nlohmann::json::parse(text.str(), nullptr, false);
    if (!list.is_object() || !list.contains("assetBundles") || !list["assetBundles"].is_array()) return std::nullopt;
    std::vector<PublishedBundle> bundles;
    try {
        for (const auto& entry : list["assetBundles"]) {
            if (!entry.is_object()) return std::nullopt;
            PublishedBundle bundle;
            bundle.bundleName = entry.value("bundleName", std::string());
            bundle.crc = entry.value("crc", std::uint32_t{0});
            bundle.hash = entry.value("hash", std::string());
            bundle.size = entry.value("size", std::uint64_t{0});
            bundles.push_back(std::move(bundle));
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a member of another type
    }
    return bundles;
}

bool IsUnchanged(const PublishedBundle& bundle, const std::vector<PublishedBundle>& oldList) {
    // The first entry of that name decides; a name the old list lacks counts as changed.
    for (const auto& old : oldList)
        if (old.bundleName == bundle.bundleName)
            return old.hash == bundle.hash && old.crc == bundle.crc && old.size == bundle.size;
    return false;
}

std::string KiB(std::uint64_t bytes) {
    const double kib = static_cast<double>(bytes) / 1024.0;
    char text[64];
    // 1229 bytes give "1.2 KiB" and 327680 give "320 KiB". The limit is tested before rounding, so
    // 10199 bytes (9.96) read "10.0 KiB".
    std::snprintf(text, sizeof text, kib < 10.0 ? "%.1f KiB" : "%.0f KiB", kib);
    return text;
}

std::string CostLine(const BundleCost& cost) {
    switch (cost.kind) {
    case BundleCost::Kind::FromCache: return cost.bundleName + ": from the cache";
    case BundleCost::Kind::Whole: return cost.bundleName + ": whole " + KiB(cost.bytes);
    case BundleCost::Kind::Patch: return cost.bundleName + ": patch " + KiB(cost.bytes) + " of " + KiB(cost.wholeBytes);
    }
    // Reached only by a kind outside the enum.
    return cost.bundleName;
}

std::string CostSummary(const std::vector<BundleCost>& costs) {
    std::uint64_t fetched = 0;
    std::uint64_t whole = 0;
    for (const auto& cost : costs) {
        fetched += cost.bytes;
        whole += cost.wholeBytes;
    }
    return "the update fetched " + KiB(fetched) + "; a whole download of its bundles would have cost " + KiB(whole);
}

}  // namespace mirlo_demo
