#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirlo_demo {

// The demo game's asset bundles, as its team hands them to the bundle tool:
// one asset folder per list version, one sub-folder per bundle. Version
// 1.0.0 of the three lists the default runtime manifest names, and 1.0.1 of
// main_assets, in which only the greeting changed.
struct DemoAssets {
    std::string identity;
    std::string version;
    std::filesystem::path folder;
};

struct DemoBundles {
    static constexpr const char* kMainIdentity = "main_assets";
    static constexpr const char* kFirstVersion = "1.0.0";
    static constexpr const char* kNewVersion = "1.0.1";
    // Written beside each version of main_assets: every bundle of that list.
    static constexpr const char* kPreloadList = "first_run";
    static constexpr const char* kPreloadPath = "main_assets/Android/1.0.0/first_run.json";
    // The same preload list beside 1.0.1.
    static constexpr const char* kNewPreloadPath = "main_assets/Android/1.0.1/first_run.json";
    static constexpr const char* kGreetingAsset = "greeting.txt";
    static constexpr const char* kFirstGreeting = "welcome to mirlo";
    static constexpr const char* kNewGreeting = "welcome to mirlo: the winter festival has begun";
    // A scene packed in the scenes list's bundle.
    static constexpr const char* kSceneAsset = "harbour.scene";

    // Writes the asset folders of version 1.0.0 of every list below `root`.
    static std::vector<DemoAssets> WriteFirstAssets(const std::filesystem::path& root);
    // Writes main_assets 1.0.1 below `root`.
    static DemoAssets WriteNewMainAssets(const std::filesystem::path& root);
};

}  // namespace mirlo_demo
