/*
 * Turns the command line into DriverOptions with CLI11. ParseDriverOptions registers the options,
 * parses, and only then puts the positional script argument in place, because that argument lands
 * in a plain string first. A shell with options of its own can register them beside these and make
 * the same two calls around its parse.
 */
#include "apps/mirlo_headless/driver_options.h"

namespace mirlo_headless {

// The callbacks and bindings hold references to `options` and `script`, so both must stay alive
// and in place until `app` has parsed.
void AddDriverOptions(CLI::App& app, DriverOptions& options, std::string& script) {
    app.add_option_function<std::string>("--server", [&options](const std::string& url) { options.serverUrl = url; },
                                         "the game server's base URL (default: the deployment settings' SERVER_URL)")
        ->check(mirlo_apps::HttpUrl(mirlo_apps::UrlEnd::Slash));
    app.add_option_function<std::string>(
           "--bundles", [&options](const std::string& url) { options.bundleHostUrl = url; },
           "the asset-bundle list host, with or without a trailing / (default: ASSET_BUNDLE_HOST_URL)")
        ->check(mirlo_apps::HttpUrl(mirlo_apps::UrlEnd::Any));
    app.add_option_function<std::string>(
           "--backend",
           [&options](const std::string& backend) {
               // The in-memory backend is stored as no value, which is what InMemoryBackend()
               // tests; "server" and URLs are kept as text.
               if (backend == "in-memory") options.backend.reset();
               else options.backend = backend;
           },
           "the mobile backend: in-memory (default), server (the REST API on the game server's host) or its base URL")
        ->check(CLI::IsMember({"in-memory", "server"}) | mirlo_apps::HttpUrl(mirlo_apps::UrlEnd::Any));
    app.add_option_function<std::string>("--scene", [&options](const std::string& file) { options.sceneFile = file; },
                                         "a scene file (what the main screen's scene holds)");
    app.add_option_function<std::string>("--data", [&options](const std::string& dir) { options.dataDir = dir; },
                                         "the device's data folder (default: a fresh temporary folder, removed at exit)");
    app.add_option("--fps", options.fps, "frames per second; 0 runs them back to back")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--frame-numbers", options.frameNumbers, "start each effect line with its frame number");
    app.add_option("script", script, "the script file; absent or - reads standard input");
}

// An absent argument (empty) and "-" both leave options.script unset, which means standard input.
void TakeScript(DriverOptions& options, const std::string& script) {
    if (!script.empty() && script != "-") options.script = script;
}

std::variant<DriverOptions, mirlo_apps::CommandLineEnd> ParseDriverOptions(int argc, char** argv) {
    CLI::App app{"the mirlo shell without a window: script lines in, effect lines out", "mirlo_headless"};
    mirlo_apps::AddVersionFlag(app, "mirlo_headless");
    DriverOptions options;
    std::string script;
    AddDriverOptions(app, options, script);
    // A value here ends the program at once, so the script argument is not taken.
    if (auto end = mirlo_apps::ParseCommandLine(app, argc, argv)) return *end;
    TakeScript(options, script);
    return options;
}

}  // namespace mirlo_headless
