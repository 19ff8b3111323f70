/*
 * Checks a storage that holds several bundle lists by identity and answers questions about bundles
 * across all of them. Update() adds or replaces a list, asks a supplier for the base URLs and
 * returns the map from asset name to bundle name. Which list wins depends on the question: the
 * later one for URLs and asset names, the first one with a non-empty entry for the bundle's info,
 * while weights add up over the lists.
 */
#include "framework/asset_bundles/list/asset_bundle_list_storage.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using VelderFramework::AssetBundleInfo;
using VelderFramework::AssetBundleList;
using VelderFramework::AssetBundleListStorage;

// The entry has no dependencies and a well-formed hash, so only the assets and the size decide
// whether it counts as empty. The CRC serves to tell two entries of the same name apart.
AssetBundleInfo Bundle(std::string name, std::vector<std::string> assets, std::int64_t size, std::uint32_t crc = 1) {
    return AssetBundleInfo{std::move(name), std::move(assets), {}, crc, std::string(32, '0'), size};
}

class ListStorage : public testing::Test {
protected:
    // The supplier writes into this vector through `this`, so it is declared before the storage
    // and outlives it.
    std::vector<std::string> asked;
    AssetBundleListStorage storage{[this](const std::string& identity) {
        asked.push_back(identity);
        if (identity == "unknown") throw std::runtime_error("not in manifest");
        return "http://host/" + identity + "/";
    }};
};

// B stands in both lists: the info comes from the first (crc 1), the URL from the second, and the
// weight is 10 + 32 = 42.
TEST_F(ListStorage, ABundleInTwoListsTakesTheLaterUrlTheEarlierEntryAndBothSizes) {
    storage.Update(AssetBundleList("first", "t", "1", {Bundle("B", {"x"}, 10, 1)}));
    const auto assets = storage.Update(AssetBundleList("second", "t", "1", {Bundle("B", {"y"}, 32, 2)}));
    EXPECT_EQ(storage.GetAssetBundleUrl("B"), "http://host/second/B");
    EXPECT_EQ(storage.AssetBundleInfoFromBundleName("B").crc, 1u);
    EXPECT_EQ(storage.AssetBundleWeightFromBundleNames({"B"}), 42);
    EXPECT_EQ(storage.WholeBundleNames(), (std::vector<std::string>{"B", "B"}));
    EXPECT_EQ(assets, (std::map<std::string, std::string>{{"x", "B"}, {"y", "B"}}));
    // Each Update asks for the URLs of all held lists again, not just the new one: first "first",
    // then "first" and "second".
    EXPECT_EQ(asked, (std::vector<std::string>{"first", "first", "second"}));
}

// An entry is empty with size 0, as in the first list, or without assets, as in the second. B is
// therefore unknown until the third list brings a full entry of size 7.
TEST_F(ListStorage, AnEmptyEntryIsSkippedForTheNextList) {
    storage.Update(AssetBundleList("first", "t", "1", {Bundle("B", {"x"}, 0)}));
    storage.Update(AssetBundleList("second", "t", "1", {Bundle("B", {}, 5), Bundle("C", {"z"}, 5)}));
    EXPECT_TRUE(AssetBundleInfo::IsEmpty(storage.AssetBundleInfoFromBundleName("B")));
    storage.Update(AssetBundleList("third", "t", "1", {Bundle("B", {"w"}, 7)}));
    EXPECT_EQ(storage.AssetBundleInfoFromBundleName("B").size, 7);
}

TEST_F(ListStorage, ReplacingAListKeepsItsPlace) {
    storage.Update(AssetBundleList("a", "t", "1", {Bundle("A", {"x"}, 1)}));
    storage.Update(AssetBundleList("b", "t", "1", {Bundle("B", {"x"}, 1)}));
    const auto assets = storage.Update(AssetBundleList("a", "t", "2", {Bundle("A2", {"x"}, 1)}));
    // List "a" stays in front after the replacement, so "b" is still the later list and keeps
    // asset x. Had "a" moved to the end, x would belong to A2.
    EXPECT_EQ(storage.CurrentAssetBundleListInfos(), "list:a ver:2, list:b ver:1");
    EXPECT_EQ(assets.at("x"), "B");  // the later list's asset name wins
    EXPECT_EQ(storage.GetListByIdentity("a").version, "2");
}

TEST_F(ListStorage, NothingHeldAndUnknownNames) {
    EXPECT_TRUE(storage.WholeBundleNames().empty());
    // An unknown bundle weighs 0 and does not throw, unlike the URL and list lookups below.
    EXPECT_EQ(storage.AssetBundleWeightFromBundleNames({"A"}), 0);
    EXPECT_EQ(storage.CurrentAssetBundleListInfos(), "");
    EXPECT_THROW(storage.GetListByIdentity("a"), std::out_of_range);
    EXPECT_THROW(storage.GetAssetBundleUrl("A"), std::out_of_range);
}

TEST_F(ListStorage, AWeightPastSixtyFourBitsStaysAtTheEndItPassed) {
    // Two quarters make 2^63, one more than the largest value, so the sum is already held at the
    // end after the second size. Each addition is limited on its own, which is why a later
    // negative size counts from that end.
    constexpr std::int64_t quarter = std::int64_t{1} << 62;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::vector<std::int64_t> sizes;
        std::int64_t weight;
    } cases[] = {
        {{quarter, quarter, quarter, quarter}, most},  // 2^64: unchecked, it wraps to 0
        {{quarter, quarter, quarter, quarter, -quarter}, most - quarter},  // stays, then the next size counts
        {{most, 1}, most},
        {{most, -1}, most - 1},
        {{least, -1}, least},
        {{quarter, 5}, quarter + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes));
        std::vector<AssetBundleInfo> bundles;
        std::vector<std::string> names;
        for (const std::int64_t size : c.sizes) {
            names.push_back("b" + std::to_string(names.size()));
            // Each size gets a bundle name of its own, and the one asset keeps the entry from
            // being skipped as empty.
            bundles.push_back(Bundle(names.back(), {"a"}, size));
        }
        AssetBundleListStorage lists([](const std::string& identity) { return "http://host/" + identity + "/"; });
        lists.Update(AssetBundleList("main", "t", "1", std::move(bundles)));
        EXPECT_EQ(lists.AssetBundleWeightFromBundleNames(names), c.weight);
    }
}

TEST_F(ListStorage, AFailingUrlSupplierReachesTheCallerWithTheListHeld) {
    storage.Update(AssetBundleList("a", "t", "1", {Bundle("A", {"x"}, 1)}));
    EXPECT_THROW(storage.Update(AssetBundleList("unknown", "t", "1", {Bundle("U", {"u"}, 1)})), std::runtime_error);
    // The list is stored before its URL is asked for, so it remains held after the throw, and the
    // URLs of earlier lists still answer.
    EXPECT_TRUE(storage.HasList("unknown"));
    EXPECT_EQ(storage.GetAssetBundleUrl("A"), "http://host/a/A");
}

}  // namespace
