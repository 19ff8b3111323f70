#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/demo/session/child_process.h"

namespace mirlo_demo {

// One run of the bundle tool (velder_bundles build) as a game team runs it:
// a folder of bundle folders in, one version of a list published below
// `publishedRoot` in the hosts' layout, with the preload list `preloadList`
// beside it when given. Its output lines say what it built.
struct BundleBuild {
    std::filesystem::path program;  // velder_bundles
    std::filesystem::path assets;
    std::string identity;
    std::string version;
    std::filesystem::path publishedRoot;
    std::optional<std::string> preloadList;
};

ChildProcess::Finished RunBundleBuild(const BundleBuild& build,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace mirlo_demo
