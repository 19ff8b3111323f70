/*
 * Checks the asset bundle list as a value and as JSON, along with two small text rules around it:
 * which identities are plain file names, and how a line of resource versions is split. Reading
 * JSON returns either a list or a failure with a reason, so the tests look at the variant first
 * and at its content afterwards. Missing members are tolerated and become defaults, while members
 * of the wrong type or range make the whole text a failure.
 */
#include "framework/asset_bundles/list/asset_bundle_list.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/asset_bundles/list/resversion.h"

namespace {

using VelderFramework::AssetBundleInfo;
using VelderFramework::AssetBundleList;
using VelderFramework::ListReadFailure;

// The numbers sit at the edges: 4294967295 is the largest unsigned 32-bit value, and
// 9007199254740993 is 2^53 + 1, which a double cannot hold. A reader that went through floating
// point would lose the last digit and fail the round trip.
AssetBundleList Sample() {
    return AssetBundleList("main_assets", "android", "2.0.0",
                           {AssetBundleInfo{"b1", {"a", "b"}, {"b2"}, 4294967295u, std::string(32, 'a'), 12},
                            AssetBundleInfo{"b2", {"c"}, {}, 7, std::string(32, 'b'), 9007199254740993}});
}

TEST(AssetBundleListJson, IsCompactInDeclarationOrderAndReadsBack) {
    const std::string json = ToJson(Sample());
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // The expected opening is exactly 63 characters long, so both numbers have to change together
    // if Sample's texts change.
    EXPECT_EQ(json.substr(0, 63), R"({"identity":"main_assets","target":"android","version":"2.0.0",)");
    EXPECT_NE(json.find(R"({"bundleName":"b2","assetNames":["c"],"dependsBundleNames":[],"crc":7,"hash":")"),
              std::string::npos);
    auto read = VelderFramework::ReadAssetBundleList(json);
    ASSERT_TRUE(std::holds_alternative<AssetBundleList>(read));
    EXPECT_EQ(std::get<AssetBundleList>(read), Sample());
}

TEST(AssetBundleListJson, MissingMembersAreDefaultsSoTheEntryIsEmptyAndTheListDoesNotExist) {
    auto read = VelderFramework::ReadAssetBundleList(
        R"({"identity":"x","version":"1","assetBundles":[{"bundleName":"b","assetNames":["a"]}]})");
    ASSERT_TRUE(std::holds_alternative<AssetBundleList>(read));
    const auto& list = std::get<AssetBundleList>(read);
    EXPECT_EQ(list.target, "");
    // The list lacks a target, so it does not exist although it holds a bundle. The bundle in turn
    // is empty because its missing size reads as 0.
    EXPECT_FALSE(list.Exists());
    ASSERT_EQ(list.assetBundles.size(), 1u);
    EXPECT_EQ(list.assetBundles[0].size, 0);
    EXPECT_TRUE(AssetBundleInfo::IsEmpty(list.assetBundles[0]));
}

TEST(AssetBundleListJson, TextsThatAreNotListsAreFailuresSayingWhy) {
    // Each row pairs a text with a part of the reason it must give. The numeric rows step just
    // outside the range: 4294967296 is one more than 32 bits hold, and 18446744073709551615 fits
    // an unsigned 64-bit integer but not a signed one.
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "not JSON"},
        {"{\"identity\":", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {"\"list\"", "not a JSON object"},
        {R"({"identity":3})", "\"identity\" is not a string"},
        {R"({"assetBundles":{}})", "\"assetBundles\" is not an array"},
        {R"({"assetBundles":[1]})", "holds a non-object"},
        {R"({"assetBundles":[{"crc":-1}]})", "\"crc\" is not an unsigned 32-bit integer"},
        {R"({"assetBundles":[{"crc":4294967296}]})", "\"crc\" is not an unsigned 32-bit integer"},
        {R"({"assetBundles":[{"crc":1.5}]})", "\"crc\" is not an unsigned 32-bit integer"},
        {R"({"assetBundles":[{"size":18446744073709551615}]})", "\"size\" is not a signed 64-bit integer"},
        {R"({"assetBundles":[{"assetNames":["a",2]}]})", "\"assetNames\" holds a non-string"},
    };
    for (const auto& c : cases) {
        auto read = VelderFramework::ReadAssetBundleList(c.text);
        // Must stop the test on a mismatch, because std::get below would throw if the variant held
        // a list.
        ASSERT_TRUE(std::holds_alternative<ListReadFailure>(read)) << c.text;
        EXPECT_NE(std::get<ListReadFailure>(read).reason.find(c.says), std::string::npos)
            << c.text << " -> " << std::get<ListReadFailure>(read).reason;
    }
}

TEST(AssetBundleList, ExistsNeedsTheThreeTextsAndOneBundle) {
    EXPECT_TRUE(Sample().Exists());
    EXPECT_FALSE(AssetBundleList("i", "t", "v", {}).Exists());
    EXPECT_FALSE(AssetBundleList().Exists());
    EXPECT_TRUE(AssetBundleInfo::IsEmpty(AssetBundleInfo{}));
    // From here each entry lacks one thing: first the assets, then the name. The last one has
    // name, asset and size, and counts as filled in spite of a zero crc and an empty hash.
    EXPECT_TRUE(AssetBundleInfo::IsEmpty(AssetBundleInfo{"b", {}, {}, 1, "h", 5}));
    EXPECT_TRUE(AssetBundleInfo::IsEmpty(AssetBundleInfo{"", {"a"}, {}, 1, "h", 5}));
    EXPECT_FALSE(AssetBundleInfo::IsEmpty(AssetBundleInfo{"b", {"a"}, {}, 0, "", 5}));
}

TEST(AssetBundleList, OnlyPlainFileNamesAreIdentities) {
    for (const char* good : {"main_assets", "scenes", "a.b", "list-1", "日本"})
        EXPECT_TRUE(VelderFramework::IsPlainListIdentity(good)) << good;
    // Covers path steps, both kinds of separator, a leading dot, control characters and a name of
    // 256 characters. The string with the embedded NUL is given its length of 3, since the literal
    // would otherwise end after "a".
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../framework"),
                                  std::string("a/b"), std::string("/etc/passwd"), std::string("a\\b"),
                                  std::string(".hidden"), std::string("a\nb"), std::string("a\0b", 3),
                                  std::string(256, 'x')})
        EXPECT_FALSE(VelderFramework::IsPlainListIdentity(bad)) << bad;
}

TEST(ResourceVersions, ReadsItemsInOrderAndSkipsItemsThatNameNoList) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(VelderFramework::ReadResourceVersions("main_assets:1.0.1,scenes:2"),
              (Items{{"main_assets", "1.0.1"}, {"scenes", "2"}}));
    EXPECT_EQ(VelderFramework::ReadResourceVersions(""), Items{});
    // An item splits at its first colon, so "b:x:y" gives "b" and "x:y". "broken" has no colon,
    // ":1" has no name and the empty item has neither, so they are dropped; "a:" stays with an
    // empty version.
    EXPECT_EQ(VelderFramework::ReadResourceVersions("broken,:1,a:,b:x:y,,c:3"),
              (Items{{"a", ""}, {"b", "x:y"}, {"c", "3"}}));
    // Spaces are not trimmed and become part of the name.
    EXPECT_EQ(VelderFramework::ReadResourceVersions(" a:1"), (Items{{" a", "1"}}));
}

}  // namespace
