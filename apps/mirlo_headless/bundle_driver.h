#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/script/script_line.h"

namespace mirlo_headless {

// Runs the script's "bundles" lines on the framework's asset-bundle API and
// writes what comes back as "bundles ..." effect lines: list downloads,
// loaded assets and scenes, preload runs, the feature's state, and every time the
// framework asks whether to switch to an announced list (answered as the
// last "bundles answer" line said; proceed by default). Needs the framework
// object of the run to exist for the driver's whole life.
// Downloads a "bundles preload" run keeps going at once.
inline constexpr int kPreloadParallelCount = 4;

class BundleDriver {
public:
    explicit BundleDriver(std::function<void(std::string)> write);

    // A text when the line cannot run.
    std::optional<std::string> Run(const mirlo_script::ScriptLine& line);

private:
    std::function<void(std::string)> write_;
    std::shared_ptr<bool> proceed_ = std::make_shared<bool>(true);
};

}  // namespace mirlo_headless
