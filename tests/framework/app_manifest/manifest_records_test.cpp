/*
 * Fixes the text, dictionary and JSON forms of the manifest records, together with the names of
 * the stored runtime manifest. The records are built directly or parsed from literals, with no
 * store or file involved. Field order is part of what is checked, so ordered_json is used
 * throughout.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "framework/app_manifest/app_settings.h"
#include "framework/app_manifest/build_manifest_object.h"
#include "framework/app_manifest/cloud_build_manifest.h"
#include "framework/app_manifest/runtime_manifest_object.h"

namespace app_manifest_tests {
namespace {

using VelderFramework::AppSettings;
using VelderFramework::AppManifest::BuildManifestObject;
using VelderFramework::AppManifest::CloudBuildManifest;
using VelderFramework::AppManifest::RuntimeManifestObject;
using Json = nlohmann::ordered_json;

// Entries are joined by a comma and a line feed, with none after the last; an empty manifest
// leaves just the heading.
TEST(RuntimeManifestObject, ToStringListsEveryEntryInOrder) {
    const RuntimeManifestObject manifest({{"main_assets", "https://h/a/", "1.0.0"}, {"scenes", "https://h/s/", "2"}});
    EXPECT_EQ(manifest.ToString(),
              "AssetBundleListInfos:listIdentity:main_assets listDownloadUrl:https://h/a/ listVersion:1.0.0,\n"
              "listIdentity:scenes listDownloadUrl:https://h/s/ listVersion:2");
    EXPECT_EQ(RuntimeManifestObject().ToString(), "AssetBundleListInfos:");
}

TEST(RuntimeManifestObject, DescriptionOfNoListsIsEmpty) {
    EXPECT_EQ(RuntimeManifestObject().ResourceVersionDescription(), "");
}

// The dictionary holds the type name of the array, not its entries, so the URL passed in does not
// show up.
TEST(RuntimeManifestObject, FieldDictNamesTheArrayType) {
    EXPECT_EQ(RuntimeManifestObject::NewDefault("u").FieldDict().at("resourceInfos"),
              "VelderFramework.AppManifest.AssetBundleListInfo[]");
}

TEST(BuildManifestObject, SetFieldKnowsEveryFieldAndNoOther) {
    BuildManifestObject record;
    // Each value is derived from its own field name, so a SetField that wrote to the wrong field
    // would be caught by the second loop.
    for (const auto& [name, value] : record.FieldDict()) EXPECT_TRUE(record.SetField(name, name + "!")) << name;
    for (const auto& [name, value] : record.FieldDict()) EXPECT_EQ(value, name + "!");
    EXPECT_FALSE(record.SetField("resourceInfos", "x"));
}

// The fields are set in reverse order to show that assignment order has no influence. appVersion
// appears without being set because it has a default.
TEST(BuildManifestObject, JsonMembersFollowTheFieldOrderAndLeaveAbsentOnesOut) {
    BuildManifestObject record;
    record.cloudBuildTargetName = "t";
    record.buildNo = "1";
    EXPECT_EQ(Json(record).dump(), R"({"appVersion":"1.0.0","buildNo":"1","cloudBuildTargetName":"t"})");
}

TEST(CloudBuildManifest, HasTheLastNineBuildManifestFields) {
    const Json json = Json::parse(R"({"scmCommitId":"c","scmBranch":"b","buildNumber":"n","buildStartTime":"s",
        "projectId":"p","bundleId":"i","engineVersion":"e","xcodeVersion":"x","cloudBuildTargetName":"t"})");
    const auto cloud = json.get<CloudBuildManifest>();
    // ordered_json compares objects as sequences, so this equality also fails on a changed member
    // order, which plain nlohmann::json would hide by sorting.
    EXPECT_EQ(Json(cloud), json) << "members in the same order";

    const auto build = json.get<BuildManifestObject>();
    auto buildFields = build.FieldDict();
    // A cloud field unknown to the build manifest makes at() throw, which fails the test.
    for (const auto& [name, value] : cloud.FieldDict()) EXPECT_EQ(buildFields.at(name), value) << name;
    EXPECT_EQ(cloud.FieldDict().size(), 9u);
}

// The store fixture spells out app/app.runtimemanifest by hand, so changing either constant means
// changing that path too.
TEST(AppSettings, NameTheRuntimeManifestFile) {
    EXPECT_EQ(AppSettings::APP_STORED_RUNTIME_MANIFEST_DOMAIN, "app");
    EXPECT_EQ(AppSettings::APP_STORED_RUNTIME_MANIFEST_FILENAME, "app.runtimemanifest");
}

}  // namespace
}  // namespace app_manifest_tests
