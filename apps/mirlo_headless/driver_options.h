#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "apps/cli/command_line.h"

namespace mirlo_headless {

// The driver's command line:
//   mirlo_headless [--server URL] [--bundles URL] [--backend in-memory|server|URL] [--scene FILE] [--data DIR] [--fps N]
//                  [--frame-numbers] [SCRIPT]
// SCRIPT absent or "-": the script comes from standard input.
struct DriverOptions {
    std::optional<std::string> serverUrl;   // else the deployment settings' SERVER_URL
    std::optional<std::string> bundleHostUrl;  // else the deployment settings' ASSET_BUNDLE_HOST_URL
    // The mobile backend: the in-memory one (absent or "in-memory"), or the
    // REST API on the game server's host ("server") or at a base URL.
    std::optional<std::string> backend;
    std::optional<std::filesystem::path> sceneFile;
    std::optional<std::filesystem::path> dataDir;  // else a fresh temporary directory, removed at exit
    double fps = 60.0;                      // 0: frames as fast as they run
    bool frameNumbers = false;              // each effect line starts with its frame number
    std::optional<std::filesystem::path> script;

    bool InMemoryBackend() const { return !backend; }
};

// The options or how the program ends at once (--help, --version, a usage error).
std::variant<DriverOptions, mirlo_apps::CommandLineEnd> ParseDriverOptions(int argc, char** argv);

// The driver's options on `app`, for a shell that has more of its own; the
// positional SCRIPT lands in `script`, which TakeScript then puts in place.
void AddDriverOptions(CLI::App& app, DriverOptions& options, std::string& script);
void TakeScript(DriverOptions& options, const std::string& script);

}  // namespace mirlo_headless
