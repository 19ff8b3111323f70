/*
 * Turns the command line into a set of options, or into an error text at the first argument it
 * cannot accept. It walks the arguments once from left to right, and options that take a value
 * consume the next argument too. Nothing is opened or contacted here: paths and URLs are only
 * stored.
 */
#include "apps/mirlo_headless/driver_options.h"

#include <charconv>
#include <string_view>

namespace mirlo_headless {

const char* DriverUsage() {
    return "usage: mirlo_headless [--server URL] [--bundles URL] [--backend in-memory|server|URL] [--scene FILE] [--data DIR] [--fps N] "
           "[--frame-numbers] [SCRIPT|-]";
}

std::variant<DriverOptions, std::string> ParseDriverOptions(int argc, char** argv) {
    DriverOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Advances i past the value, so the loop doesn't read it as an option. The next argument
        // is taken whatever it looks like: in "--scene --fps" the scene file is "--fps".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--server" || arg == "--bundles" || arg == "--backend" || arg == "--scene" || arg == "--data" || arg == "--fps") {
            const auto v = value();
            if (!v) return std::string(arg) + " needs a value";
            if (arg == "--server") options.serverUrl = *v;
            if (arg == "--bundles") options.bundleHostUrl = *v;
            if (arg == "--backend") {
                // Anything other than the two keywords must contain "://" to count as a base URL.
                if (*v != "in-memory" && *v != "server" && v->find("://") == std::string::npos)
                    return std::string("--backend is in-memory, server or the REST API's base URL");
                if (*v != "in-memory") options.backend = *v;
            }
            if (arg == "--scene") options.sceneFile = *v;
            if (arg == "--data") options.dataDir = *v;
            if (arg == "--fps") {
                const auto [end, error] = std::from_chars(v->data(), v->data() + v->size(), options.fps);
                // The whole value has to be a number, so "30fps" is refused. Writing the test as
                // !(fps >= 0) also refuses NaN, which fps < 0 would let through.
                if (error != std::errc() || end != v->data() + v->size() || !(options.fps >= 0))
                    return std::string("--fps needs a number of frames per second");
            }
        } else if (arg == "--frame-numbers") {
            options.frameNumbers = true;
        } else if (arg == "-" || (!arg.empty() && arg[0] != '-')) {
            // Once a script is named, a further script or "-" is an error.
            if (options.script) return std::string("only one script");
            if (arg != "-") options.script = std::string(arg);
        } else {
            return "unknown option " + std::string(arg);
        }
    }
    return options;
}

}  // namespace mirlo_headless
