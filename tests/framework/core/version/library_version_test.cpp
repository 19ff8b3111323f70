// The library's version function against the build manifest this build wrote.
#include "framework/core/version/library_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app_manifest/build_tree.h"

namespace velder_testing {
namespace {

// Parsing is told not to throw, so a missing or malformed file gives a discarded value. The
// caller's is_object assertion then reports it before at() is used on the value.
nlohmann::json BuildManifestOfThisBuild() {
    std::ifstream file(std::filesystem::path(VelderFramework::AppManifest::BuildTree::RESOURCES_DIR) /
                       "BuildManifest.txt");
    return nlohmann::json::parse(std::istreambuf_iterator<char>(file), {}, nullptr, false);
}

TEST(LibraryVersion, IsTheBuildManifestsVersionAndRevision) {
    const auto manifest = BuildManifestOfThisBuild();
    ASSERT_TRUE(manifest.is_object());
    const auto version = VelderFramework::LibraryVersion();
    EXPECT_EQ(version.version, manifest.at("appVersion").get<std::string>());
    EXPECT_EQ(version.revision, manifest.at("scmCommitId").get<std::string>());
    // Compares with the version the build passes in as a macro, so a library and a manifest that
    // agree on a wrong version still fail.
    EXPECT_EQ(version.version, VELDER_TEST_PROJECT_VERSION);
}

// The name becomes part of the test's name, so it must be unique among the rows and hold only
// letters and digits.
struct DescriptionCase {
    const char* name;
    VelderFramework::LibraryVersionInfo info;
    const char* line;
};

class LibraryVersionDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(LibraryVersionDescription, IsOneLineWithTheShortRevision) {
    EXPECT_EQ(GetParam().info.Description(), GetParam().line);
}

// The 40-character commit id is cut to its first 12 characters, while "abc" is shorter and stays
// whole. With "unknown" or an empty revision the bracketed part is left out altogether.
INSTANTIATE_TEST_SUITE_P(
    Revisions, LibraryVersionDescription,
    ::testing::Values(
        DescriptionCase{"FullCommitId",
                        {"0.1.0", "0123456789abcdef0123456789abcdef01234567"},
                        "Velder 0.1.0 (revision 0123456789ab)"},
        DescriptionCase{"ShortRevision", {"0.1.2", "abc"}, "Velder 0.1.2 (revision abc)"},
        DescriptionCase{"Unknown", {"0.1.0", "unknown"}, "Velder 0.1.0"},
        DescriptionCase{"Empty", {"0.1.0", ""}, "Velder 0.1.0"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velder_testing
