// Deployment settings: the build's defaults, a settings file, then the environment.
#include "framework/core/config/deployment_settings.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

using VelderFramework::DeploymentSettings;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The last argument makes setenv replace a value that is already there.
    ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(name_); }
    // A copy would unset the variable in its own destructor while the first object still counts on
    // it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Just the pointer is kept, so the name has to outlive the object; the string literals used
    // here do.
    const char* name_;
};

TEST(DeploymentSettings, FileLinesAreReadWithCommentsBlanksAndSpaces) {
    testing_support::ScratchDir dir;
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // ApplyFile reads it.
    std::ofstream(dir / "settings") << "# the demo\n\n  SERVER_URL = http://127.0.0.1:9000/tq_mirlo/  \n"
                                       "AUTH_BOOT=xyz\nUNKNOWN=ignored\nnot a setting\nMAINTENANCE_URL=http://m/\n";
    DeploymentSettings settings;
    // An unknown key and a line without "=" are skipped; neither turns the result false.
    ASSERT_TRUE(settings.ApplyFile(dir / "settings"));
    EXPECT_EQ(settings.serverUrl, "http://127.0.0.1:9000/tq_mirlo/");
    EXPECT_EQ(settings.authBoot, "xyz");
    EXPECT_EQ(settings.maintenanceUrl, "http://m/");
    // A key the file leaves out keeps the value of a freshly built object.
    EXPECT_EQ(settings.assetBundleHostUrl, DeploymentSettings{}.assetBundleHostUrl);
}

TEST(DeploymentSettings, MissingFileKeepsTheDefaults) {
    testing_support::ScratchDir dir;
    DeploymentSettings settings;
    // An absent file counts as success, so a deployment without one runs on the defaults.
    EXPECT_TRUE(settings.ApplyFile(dir / "absent"));
    EXPECT_EQ(settings.serverUrl, DeploymentSettings{}.serverUrl);
    EXPECT_EQ(settings.authBoot.size(), 3u);
}

TEST(DeploymentSettings, EnvironmentWinsOverTheFile) {
    testing_support::ScratchDir dir;
    std::ofstream(dir / "settings") << "SERVER_URL=http://file/tq_mirlo/\nAUTH_BOOT=fil\n";
    // setenv copies the value, so the temporary path behind c_str() may go once this line is done.
    ScopedEnv file("VELDER_SETTINGS_FILE", (dir / "settings").c_str());
    // The environment name is the file's key with "VELDER_" in front.
    ScopedEnv server("VELDER_SERVER_URL", "http://env/tq_mirlo/");
    const DeploymentSettings settings = DeploymentSettings::Load();
    EXPECT_EQ(settings.serverUrl, "http://env/tq_mirlo/");
    // The sources are merged key by key: AUTH_BOOT has no variable here, so the file's value
    // survives.
    EXPECT_EQ(settings.authBoot, "fil");
}

TEST(DeploymentSettings, ServerUrlGetsItsClosingSlashAndOddCredentialsAreWarnedWithoutTheirValue) {
    testing_support::LogCapture log;
    DeploymentSettings settings;
    settings.Apply({{"SERVER_URL", "http://127.0.0.1:1/tq_mirlo"}, {"AUTH_BOOT", "toolong"}});
    EXPECT_EQ(settings.serverUrl, "http://127.0.0.1:1/tq_mirlo/");
    EXPECT_TRUE(log.Contains("AUTH_BOOT setting should be 3 bytes long"));
    // The warning names the key and the expected length, but must keep the credential itself out
    // of the log.
    EXPECT_FALSE(log.ContainsSubstring("toolong"));
}

TEST(DeploymentSettings, ThePreloadListBaseComesFromTheFileOrTheEnvironment) {
    testing_support::ScratchDir dir;
    std::ofstream(dir / "settings") << "ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST=http://file/preload/\n";
    DeploymentSettings fromFile;
    ASSERT_TRUE(fromFile.ApplyFile(dir / "settings"));
    EXPECT_EQ(fromFile.preloadListBaseUrl, "http://file/preload/");
    EXPECT_EQ(DeploymentSettings{}.preloadListBaseUrl, "http://127.0.0.1:8080/bundles/");
    // The list host is joined with "/" + identity, the preload base by plain
    // concatenation: both defaults give one "/" before what follows.
    EXPECT_EQ(DeploymentSettings{}.assetBundleHostUrl + "/main_assets", "http://127.0.0.1:8080/bundles/main_assets");

    // Both sources now name the same key, so the result shows which one is applied last.
    ScopedEnv file("VELDER_SETTINGS_FILE", (dir / "settings").c_str());
    ScopedEnv base("VELDER_ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST", "http://env/preload/");
    EXPECT_EQ(DeploymentSettings::Load().preloadListBaseUrl, "http://env/preload/");
}

TEST(DeploymentSettings, TheStallLimitTakesOnlyAPositiveNumberOfSeconds) {
    EXPECT_EQ(DeploymentSettings{}.stallLimitSec, 30.0);
    struct Case {
        const char* text;
        double expected;  // 30: refused, the default stays
    };
    // Spaces around the number are dropped (" 45 " gives 45), but trailing text as in "5s" refuses
    // the whole value. "1e9" is refused too, although it is positive.
    for (const Case& c : {Case{"0.25", 0.25}, Case{" 45 ", 45.0}, Case{"0", 30.0}, Case{"-3", 30.0},
                          Case{"soon", 30.0}, Case{"5s", 30.0}, Case{"nan", 30.0}, Case{"1e9", 30.0}, Case{"", 30.0}}) {
        testing_support::LogCapture log;
        DeploymentSettings settings;
        settings.Apply({{"STALL_LIMIT_SEC", c.text}});
        EXPECT_EQ(settings.stallLimitSec, c.expected) << c.text;
        // The warning must appear exactly when the default stays. Comparing with 30 works because
        // no accepted case uses that number.
        EXPECT_EQ(log.ContainsSubstring("STALL_LIMIT_SEC setting should be a positive number"), c.expected == 30.0)
            << c.text;
    }
    testing_support::ScratchDir dir;
    std::ofstream(dir / "settings") << "STALL_LIMIT_SEC=12\n";
    ScopedEnv file("VELDER_SETTINGS_FILE", (dir / "settings").c_str());
    EXPECT_EQ(DeploymentSettings::Load().stallLimitSec, 12.0);
    // Declared after the first Load, so the same file yields 12 before the variable exists and 1.5
    // once it does.
    ScopedEnv env("VELDER_STALL_LIMIT_SEC", "1.5");
    EXPECT_EQ(DeploymentSettings::Load().stallLimitSec, 1.5);
}

TEST(DeploymentSettings, TheInitialBundleListsAreIdentityVersionPairs) {
    using Lists = std::vector<DeploymentSettings::BundleListVersion>;
    const Lists defaults{{"main_assets", "1.0.0"}, {"sub_assets", "1.0.0"}, {"scenes", "1.0.0"}};
    EXPECT_EQ(DeploymentSettings{}.initialAssetBundleLists, defaults);
    // A value is taken whole or not at all: in "levels:2.1," the empty entry after the comma also
    // discards the good one before it, and a repeated identity refuses both entries.
    const struct {
        const char* text;
        std::optional<Lists> expected;  // absent: refused, the lists stay
    } cases[] = {
        {"levels:2.1", Lists{{"levels", "2.1"}}},
        {" levels : 2.1 , ui:1.0.0", Lists{{"levels", "2.1"}, {"ui", "1.0.0"}}},
        {"main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0", defaults},
        {"", std::nullopt},
        {"levels", std::nullopt},
        {"levels:", std::nullopt},
        {":2.1", std::nullopt},
        {"levels:2.1,", std::nullopt},
        {"levels:2.1,levels:2.2", std::nullopt},
        {"../up:1.0", std::nullopt},
        {"levels:..", std::nullopt},
        {"lev els:1.0", std::nullopt},
        {"levels:1/0", std::nullopt},
        {"levels:1:0", std::nullopt},
        {"a\\b:1", std::nullopt},
    };
    for (const auto& c : cases) {
        testing_support::LogCapture log;
        DeploymentSettings settings;
        settings.Apply({{"INITIAL_ASSET_BUNDLE_LISTS", c.text}});
        EXPECT_EQ(settings.initialAssetBundleLists, c.expected.value_or(defaults)) << c.text;
        // Each refusal must be logged, and an accepted value must log no such warning.
        EXPECT_EQ(log.ContainsSubstring("INITIAL_ASSET_BUNDLE_LISTS setting should be"), !c.expected) << c.text;
    }
    testing_support::ScratchDir dir;
    std::ofstream(dir / "settings") << "INITIAL_ASSET_BUNDLE_LISTS=levels:3.0.0\n";
    ScopedEnv file("VELDER_SETTINGS_FILE", (dir / "settings").c_str());
    EXPECT_EQ(DeploymentSettings::Load().initialAssetBundleLists, (Lists{{"levels", "3.0.0"}}));
    ScopedEnv env("VELDER_INITIAL_ASSET_BUNDLE_LISTS", "ui:1.2,levels:3.1");
    // The variable replaces the file's list as a whole and keeps its own order; levels:3.0.0 is
    // not merged in.
    EXPECT_EQ(DeploymentSettings::Load().initialAssetBundleLists, (Lists{{"ui", "1.2"}, {"levels", "3.1"}}));
}

}  // namespace
