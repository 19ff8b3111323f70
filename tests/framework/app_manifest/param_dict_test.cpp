/*
 * Checks the dictionary of texts that a manifest store assembles from its build manifest, the
 * running engine's version and its runtime manifest. The first tests use the shared fixture and
 * pin down the exact content and the identity of the map object. The last one runs a store on a
 * different runtime record, kept in a plain string, and watches entries change across updates.
 * Values are optional, so a key without a value and a missing key are told apart.
 */
#include <gtest/gtest.h>

#include "framework/app_manifest/detail/manifest_json.h"
#include "tests/framework/app_manifest/manifest_store_fixture.h"

namespace app_manifest_tests {
namespace {

using ParamDictOfStore = ManifestStoreTest;

// The engineVersion in this text has to lose: the dictionary must show kEngineVersion, not "old".
const char* const kBuildText = R"({"appVersion":"2.4.0","buildNo":"311","scmBranch":"release","engineVersion":"old"})";

TEST_F(ParamDictOfStore, HoldsTheBuildFieldsTheRunningEngineAndTheRuntimeFields) {
    auto store = MakeStore(kBuildText);
    // Starting from an empty record's FieldDict brings in keys without values, so the comparison
    // also covers fields that kBuildText leaves out, such as buildMessage.
    ParamDict expected = BuildManifestObject{}.FieldDict();
    expected["appVersion"] = "2.4.0";
    expected["buildNo"] = "311";
    expected["scmBranch"] = "release";
    expected["engineVersion"] = kEngineVersion;
    // The list field appears as the text of a type name, not as its entries.
    expected["resourceInfos"] = "VelderFramework.AppManifest.AssetBundleListInfo[]";

    EXPECT_EQ(store->GetParamDict(), expected);
    // at() throws for a missing key, so this passes only if the key is present with no value.
    EXPECT_EQ(store->GetParamDict().at("buildMessage"), std::nullopt) << "absent values stay absent";
}

TEST_F(ParamDictOfStore, IsTheSameMapObjectBeforeAndAfterUpdates) {
    auto store = MakeStore(kBuildText);
    ParamDict& first = store->GetParamDict();
    EXPECT_EQ(&store->GetParamDict(), &first);

    ASSERT_TRUE(store->UpdateRuntimeManifest(RuntimeManifestObject()));
    EXPECT_EQ(&store->GetParamDict(), &first) << "a reference taken earlier stays valid";
    EXPECT_EQ(first.at("appVersion"), "2.4.0");
}

TEST_F(ParamDictOfStore, WithoutABuildManifestHoldsOnlyTheEngineAndTheRuntimeFields) {
    auto store = MakeStore();
    EXPECT_EQ(store->GetParamDict(),
              (ParamDict{{"engineVersion", kEngineVersion},
                         {"resourceInfos", "VelderFramework.AppManifest.AssetBundleListInfo[]"}}));
    EXPECT_EQ(store->GetRawBuildManifest(), BuildManifestObject{});
}

// A runtime record whose fields have values of their own shows how the
// dictionary follows updates: newer values replace older ones, and an entry
// once written stays.
struct ChannelManifest {
    std::optional<std::string> channel;
    std::optional<std::string> region;

    // The channel key is put in even without a value, region only when it is set. An update that
    // has neither therefore overwrites channel with nullopt and leaves an older region entry
    // alone.
    ParamDict FieldDict() const {
        ParamDict dict{{"channel", channel}};
        if (region) dict["region"] = region;
        return dict;
    }
    bool operator==(const ChannelManifest&) const = default;
};

void to_json(nlohmann::ordered_json& json, const ChannelManifest& record) {
    json = nlohmann::ordered_json::object();
    VelderFramework::AppManifest::detail::WriteMember(json, "channel", record.channel);
    VelderFramework::AppManifest::detail::WriteMember(json, "region", record.region);
}

void from_json(const nlohmann::ordered_json& json, ChannelManifest& record) {
    VelderFramework::AppManifest::detail::RequireObject(json, "channel manifest");
    VelderFramework::AppManifest::detail::ReadMember(json, "channel", record.channel);
    VelderFramework::AppManifest::detail::ReadMember(json, "region", record.region);
}

TEST(ParamDictOfAnotherRecord, FollowsUpdatesAndKeepsEntriesOnceWritten) {
    std::string stored = R"({"channel":"beta","region":"eu"})";
    // Both functions capture the string by reference, so the store loads the text above while it
    // is constructed and later writes land in the same variable.
    VelderFramework::AppManifest::AppManifestStore<ChannelManifest, BuildManifestObject> store(
        [&](const std::string& data) {
            stored = data;
            return true;
        },
        [&] { return stored; }, BuildManifest<BuildManifestObject>(std::nullopt, kEngineVersion));

    EXPECT_EQ(store.GetParamDict(),
              (ParamDict{{"channel", "beta"}, {"engineVersion", kEngineVersion}, {"region", "eu"}}));

    // With region unset, FieldDict yields channel alone: the stored text loses region, while the
    // dictionary still holds "eu" from the first load.
    ASSERT_TRUE(store.UpdateRuntimeManifest(ChannelManifest{"stable", std::nullopt}));
    EXPECT_EQ(stored, R"({"channel":"stable"})");
    EXPECT_EQ(store.GetParamDict(),
              (ParamDict{{"channel", "stable"}, {"engineVersion", kEngineVersion}, {"region", "eu"}}));

    ASSERT_TRUE(store.UpdateRuntimeManifest(ChannelManifest{}));
    EXPECT_EQ(store.GetParamDict().at("channel"), std::nullopt) << "an absent runtime value stays absent";
}

}  // namespace
}  // namespace app_manifest_tests
