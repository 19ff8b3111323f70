/*
 * Checks how the cost of an asset-bundle update is worked out and worded, and how the published
 * lists behind it are read. Sizes, cost lines and the unchanged test run on values built in place,
 * while the list reader gets real files from a scratch directory. The tests share no state.
 */
#include "apps/demo/story/update_costs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/scratch_dir.h"

namespace {

using mirlo_demo::BundleCost;
using mirlo_demo::PublishedBundle;

TEST(UpdateCostsTest, SizesReadAsKibWithOneDecimalBelowTen) {
    // 10 * 1024 is the first size here without a decimal. 525000 / 1024 is about 512.7, so 513
    // shows rounding, not cutting.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0.0 KiB"}, {1229, "1.2 KiB"}, {10 * 1024, "10 KiB"}, {512 * 1024, "512 KiB"}, {525000, "513 KiB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(mirlo_demo::KiB(bytes), text) << bytes;
}

TEST(UpdateCostsTest, EachBundleSaysWhatItCostAndTheSummaryComparesWithAWholeDownload) {
    // The last two numbers are bytes fetched and bytes of the whole bundle. The cached bundle adds
    // 0 to the first sum and 196608 to the second: 197837 bytes, or 193 KiB.
    const std::vector<BundleCost> costs{{"greeting", BundleCost::Kind::Whole, 1229, 1229},
                                        {"music", BundleCost::Kind::FromCache, 0, 192 * 1024}};
    EXPECT_EQ(mirlo_demo::CostLine(costs[0]), "greeting: whole 1.2 KiB");
    EXPECT_EQ(mirlo_demo::CostLine(costs[1]), "music: from the cache");
    EXPECT_EQ(mirlo_demo::CostSummary(costs),
              "the update fetched 1.2 KiB; a whole download of its bundles would have cost 193 KiB");
}

TEST(UpdateCostsTest, ABundleIsUnchangedOnlyWithTheSameHashCrcAndSize) {
    const std::vector<PublishedBundle> old{{"a", 1, "h", 10}};
    // Each false case differs from the old bundle in one field; the last shows that equal content
    // under another name does not match.
    const std::vector<std::pair<PublishedBundle, bool>> cases{{{"a", 1, "h", 10}, true},
                                                              {{"a", 2, "h", 10}, false},
                                                              {{"a", 1, "g", 10}, false},
                                                              {{"a", 1, "h", 11}, false},
                                                              {{"b", 1, "h", 10}, false}};
    for (const auto& [bundle, unchanged] : cases)
        EXPECT_EQ(mirlo_demo::IsUnchanged(bundle, old), unchanged) << bundle.bundleName << bundle.crc << bundle.hash;
}

TEST(UpdateCostsTest, APublishedListReadsAndAnythingElseDoesNot) {
    testing_support::ScratchDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is read.
        std::ofstream(dir / name) << text;
        return dir / name;
    };
    // This crc is the largest unsigned 32-bit value and would not fit a signed one.
    const auto list = mirlo_demo::ReadPublishedList(write(
        "list.json", R"({"identity":"m","target":"Android","version":"1","assetBundles":[{"bundleName":"a",)"
                     R"("assetNames":["x"],"dependsBundleNames":[],"crc":4294967295,"hash":"h","size":12}]})"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].bundleName, "a");
    EXPECT_EQ((*list)[0].crc, 4294967295u);
    EXPECT_EQ((*list)[0].size, 12u);
    EXPECT_FALSE(mirlo_demo::ReadPublishedList(write("junk.json", "not json")));
    EXPECT_FALSE(mirlo_demo::ReadPublishedList(write("other.json", R"({"assetBundles":3})")));
    EXPECT_FALSE(mirlo_demo::ReadPublishedList(write("typed.json", R"({"assetBundles":[{"crc":"x"}]})")));
    EXPECT_FALSE(mirlo_demo::ReadPublishedList(dir / "missing.json"));
}

}  // namespace
