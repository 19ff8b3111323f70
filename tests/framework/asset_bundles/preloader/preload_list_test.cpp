/*
 * Checks how preload lists are read from JSON, written back and built from an asset bundle list.
 * Reading returns either a list or a failure with its reason, so the tests assert which of the two
 * they hold before taking it out.
 */
#include "framework/asset_bundles/preloader/preload_list.h"

#include <gtest/gtest.h>

namespace {

using VelderFramework::PreloadList;
using VelderFramework::PreloadListReadFailure;
using VelderFramework::ReadPreloadList;

TEST(PreloadList, ReadsItsJsonFormByNameAndWritesItBack) {
    // Members may come in any order and unknown ones are ignored. Writing puts the name first and
    // drops "extra".
    const auto read = ReadPreloadList(R"({"bundleNames":["a","b"],"name":"first_run","extra":1})");
    ASSERT_TRUE(std::holds_alternative<PreloadList>(read));
    EXPECT_EQ(std::get<PreloadList>(read), PreloadList("first_run", {"a", "b"}));
    EXPECT_EQ(ToJson(std::get<PreloadList>(read)), R"({"name":"first_run","bundleNames":["a","b"]})");

    const VelderFramework::AssetBundleList list("main", "Android", "1",
                                                {{"x", {"x1"}, {}, 1, std::string(32, 'a'), 5},
                                                 {"y", {"y1"}, {"x"}, 2, std::string(32, 'b'), 6}});
    // Built from a bundle list, a preload list names every bundle in the order of that list.
    EXPECT_EQ(PreloadList("all", list).bundleNames, (std::vector<std::string>{"x", "y"}));
}

TEST(PreloadList, TextsThatAreNotAPreloadListSayWhy) {
    // The cases go from the whole text to the root value to single members. One non-string among
    // the names refuses the whole list.
    const std::pair<const char*, const char*> cases[] = {
        {"", "not a preload list: the text is not JSON"},
        {"[1]", "not a preload list: the text is not a JSON object"},
        {R"({"name":"n"})", "not a preload list: member \"bundleNames\" is not an array"},
        {R"({"name":"n","bundleNames":"a"})", "not a preload list: member \"bundleNames\" is not an array"},
        {R"({"name":"n","bundleNames":["a",2]})", "not a preload list: member \"bundleNames\" holds a non-string"},
        {R"({"name":3,"bundleNames":[]})", "not a preload list: member \"name\" is not a string"},
    };
    for (const auto& [text, reason] : cases) {
        const auto read = ReadPreloadList(text);
        ASSERT_TRUE(std::holds_alternative<PreloadListReadFailure>(read)) << text;
        EXPECT_EQ(std::get<PreloadListReadFailure>(read).reason, reason) << text;
    }
    // A missing name reads as an empty one, although a name of the wrong type is refused above. An
    // empty array of bundles is accepted too.
    const auto unnamed = ReadPreloadList(R"({"bundleNames":[]})");
    ASSERT_TRUE(std::holds_alternative<PreloadList>(unnamed));
    EXPECT_EQ(std::get<PreloadList>(unnamed).name, "");
}

}  // namespace
