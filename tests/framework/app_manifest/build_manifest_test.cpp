/*
 * Checks how a build record is read from JSON text and how it becomes a flat parameter dictionary.
 * The fixture tests register an asset named "BuildManifest" or write a file into the loader's
 * folder, call FromResources and compare the record, the dictionary or both. Unusable texts skip
 * the loader: one parameterized test hands them to the constructor and also looks at the log. The
 * last test reads the resources folder of the build tree instead of a text made up here.
 */
#include <memory>
#include <ostream>
#include <regex>

#include <gtest/gtest.h>

#include "framework/app_manifest/build_info.h"
#include "framework/app_manifest/build_tree.h"
#include "framework/app_manifest/build_manifest.h"
#include "framework/app_manifest/build_manifest_object.h"
#include "platform/resources/asset.h"
#include "platform/resources/resource_loader.h"
#include "platform/worker/worker_pool.h"
#include "tests/framework/app_manifest/manifest_store_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace app_manifest_tests {
namespace {

namespace BuildInfo = VelderFramework::AppManifest::BuildInfo;
namespace BuildTree = VelderFramework::AppManifest::BuildTree;
using Build = BuildManifest<BuildManifestObject>;

// The asset holds bytes, so the string is copied without a terminator; the name matches the one
// the tests register it under.
std::shared_ptr<platform::TextAsset> TextResource(const std::string& text) {
    return std::make_shared<platform::TextAsset>("BuildManifest", std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Members are built in the order of declaration and destroyed in reverse. The loader takes the
// scratch path and the workers, so both must stay above it.
class BuildManifestResource : public ::testing::Test {
protected:
    testing_support::ScratchDir scratch;
    platform::WorkerPool workers{1};
    platform::ResourceLoader resources{scratch.Path(), workers};
    testing_support::LogCapture log;
};

// All thirteen fields are given, and the escaped quotes in buildMessage check that the text is
// unescaped and not copied raw.
TEST_F(BuildManifestResource, EveryFieldIsReadFromTheTextResource) {
    resources.Register("BuildManifest", TextResource(R"({
        "appVersion":"3.1.4","buildNo":"15","buildMessage":"nightly \"rc\"","buildDate":"2024-05-01",
        "scmCommitId":"0a1b2c","scmBranch":"main","buildNumber":"77","buildStartTime":"2024-05-01T03:00:00Z",
        "projectId":"p-1","bundleId":"com.example.mirlo","engineVersion":"shipped","xcodeVersion":"15.3",
        "cloudBuildTargetName":"android-release"})"));

    const Build build = Build::FromResources(resources, kEngineVersion);

    BuildManifestObject expected;
    expected.appVersion = "3.1.4";
    expected.buildNo = "15";
    expected.buildMessage = "nightly \"rc\"";
    expected.buildDate = "2024-05-01";
    expected.scmCommitId = "0a1b2c";
    expected.scmBranch = "main";
    expected.buildNumber = "77";
    expected.buildStartTime = "2024-05-01T03:00:00Z";
    expected.projectId = "p-1";
    expected.bundleId = "com.example.mirlo";
    expected.engineVersion = "shipped";
    expected.xcodeVersion = "15.3";
    expected.cloudBuildTargetName = "android-release";
    EXPECT_EQ(build.Obj(), expected);

    ParamDict dict = expected.FieldDict();
    dict["engineVersion"] = kEngineVersion;  // the running engine, not the one the build recorded
    EXPECT_EQ(build.BuildParamDict(), dict);
    // The expected dictionary takes its keys from FieldDict(), so a field lost there could pass
    // the comparison above. The fixed count catches that: engineVersion is overwritten in place,
    // which leaves thirteen keys.
    EXPECT_EQ(build.BuildParamDict().size(), 13u);
}

// Nothing is registered here: the loader has to find BuildManifest.txt in its folder by the name
// without the extension. The tabs and line breaks check that white space between members does no
// harm.
TEST_F(BuildManifestResource, AFileInTheResourcesFolderIsFound) {
    WriteRaw(scratch / "BuildManifest.txt", "{\t\n\t\"appVersion\":\"5.0.0\",\n\t\"scmCommitId\":\"abc\"\n}\n");
    const Build build = Build::FromResources(resources, kEngineVersion);
    EXPECT_EQ(build.Obj().appVersion, "5.0.0");
    EXPECT_EQ(build.Obj().scmCommitId, "abc");
    EXPECT_EQ(build.Obj().buildNo, std::nullopt);
}

// Null means "not given": appVersion falls back to its default "1.0.0" and buildNo stays without a
// value. The unknown member holds an array, which must neither spoil the record nor reach the
// dictionary.
TEST_F(BuildManifestResource, MissingMembersKeepTheirDefaultsAndNullIsAbsent) {
    resources.Register("BuildManifest", TextResource(R"({"appVersion":null,"buildNo":null,"bundleId":"b","somethingElse":[1]})"));
    const Build build = Build::FromResources(resources, kEngineVersion);
    EXPECT_EQ(build.Obj().appVersion, "1.0.0");
    EXPECT_EQ(build.Obj().buildNo, std::nullopt);
    EXPECT_EQ(build.Obj().bundleId, "b");
    EXPECT_EQ(build.BuildParamDict().count("somethingElse"), 0u);
}

// The record and the dictionary differ on purpose: Obj() shows the default appVersion "1.0.0",
// while the dictionary leaves it out, so a default is not passed on as if a build had recorded it.
TEST_F(BuildManifestResource, NoResourceGivesTheDefaultAndOnlyTheEngineVersion) {
    const Build build = Build::FromResources(resources, kEngineVersion);
    EXPECT_EQ(build.Obj(), BuildManifestObject{});
    EXPECT_EQ(build.Obj().appVersion, "1.0.0");
    EXPECT_EQ(build.BuildParamDict(), (ParamDict{{"engineVersion", kEngineVersion}}));
}

// The name is right but the asset is audio, so the outcome must be the same as with nothing
// registered.
TEST_F(BuildManifestResource, AResourceThatIsNotTextCountsAsMissing) {
    resources.Register("BuildManifest", std::make_shared<platform::AudioAsset>("BuildManifest", std::vector<std::uint8_t>{1}));
    const Build build = Build::FromResources(resources, kEngineVersion);
    EXPECT_EQ(build.BuildParamDict(), (ParamDict{{"engineVersion", kEngineVersion}}));
}

// GoogleTest finds PrintTo through the argument's type and prints the case's name in messages
// instead of the raw bytes of the struct.
struct UnusableCase {
    const char* name;
    std::string text;
    bool warns;
    friend void PrintTo(const UnusableCase& value, std::ostream* out) { *out << value.name; }
};

class UnusableBuildManifest : public ::testing::TestWithParam<UnusableCase> {
protected:
    testing_support::LogCapture log;
};

// The log check compares two booleans, so a warning for the empty text fails the test just as a
// missing warning for a broken one does.
TEST_P(UnusableBuildManifest, GivesTheDefaultRecordAndOnlyTheEngineVersion) {
    const Build build(GetParam().text, kEngineVersion);
    EXPECT_EQ(build.Obj(), BuildManifestObject{});
    EXPECT_EQ(build.BuildParamDict(), (ParamDict{{"engineVersion", kEngineVersion}}));
    EXPECT_EQ(log.ContainsSubstring("build manifest is not valid, using the default:"), GetParam().warns);
}

// "Array" is valid JSON but not an object, and "NumberForText" is an object with one member of the
// wrong type; that one member is enough to discard the whole record. The lambda turns the names
// into test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Texts, UnusableBuildManifest,
                         ::testing::Values(UnusableCase{"Empty", "", false},
                                           UnusableCase{"NotJson", "appVersion: 2.0", true},
                                           UnusableCase{"Truncated", R"({"appVersion":"2.0)", true},
                                           UnusableCase{"Array", R"(["2.0"])", true},
                                           UnusableCase{"NumberForText", R"({"appVersion":2})", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The file the build step wrote into this build tree.
TEST(GeneratedBuildManifest, CarriesTheProjectVersionAndTheSourceRevision) {
    platform::WorkerPool workers{1};
    platform::ResourceLoader resources{std::string(BuildTree::RESOURCES_DIR), workers};
    testing_support::LogCapture log;

    const Build build = Build::FromResources(resources, BuildInfo::ENGINE_VERSION);

    EXPECT_FALSE(log.ContainsSubstring("build manifest is not valid")) << "the shipped text is valid JSON";
    EXPECT_EQ(build.Obj().appVersion, BuildInfo::ENGINE_VERSION);
    // This has to be an ASSERT: the next check dereferences the optional.
    ASSERT_TRUE(build.Obj().scmCommitId.has_value());
    // regex_match has to cover the whole string, so a shortened commit id fails; "unknown" is the
    // one word accepted in its place.
    EXPECT_TRUE(std::regex_match(*build.Obj().scmCommitId, std::regex("[0-9a-f]{40}|unknown")))
        << *build.Obj().scmCommitId;
    EXPECT_TRUE(build.Obj().scmBranch.has_value());
    ASSERT_TRUE(build.Obj().buildDate.has_value());
    // Only the shape is checked, such as 2024-05-01T03:00:00Z: whole seconds and a literal Z,
    // without an offset or fractions.
    EXPECT_TRUE(std::regex_match(*build.Obj().buildDate, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

}  // namespace
}  // namespace app_manifest_tests
