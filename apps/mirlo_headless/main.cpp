// mirlo_headless: runs the mirlo shell without a window. Script lines come
// in (a file or standard input), effect lines go out on standard output; see
// the README's "Headless driver" for both formats.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

#include "apps/mirlo_headless/headless_shell.h"
#include "platform/device/guid.h"

int main(int argc, char** argv) {
    using namespace mirlo_headless;
    auto parsed = ParseDriverOptions(argc, argv);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "mirlo_headless: " << *error << "\n" << DriverUsage() << "\n";
        return 2;
    }
    DriverOptions options = std::get<DriverOptions>(parsed);

    HeadlessScene scene;
    if (options.sceneFile) {
        auto read = ReadSceneFile(*options.sceneFile);
        if (auto* error = std::get_if<std::string>(&read)) {
            std::cerr << "mirlo_headless: " << *error << "\n";
            return 2;
        }
        scene = std::get<HeadlessScene>(read);
    }

    std::ifstream scriptFile;
    if (options.script) {
        scriptFile.open(*options.script);
        if (!scriptFile) {
            std::cerr << "mirlo_headless: cannot read script " << options.script->string() << "\n";
            return 2;
        }
    }
    std::istream& script = options.script ? static_cast<std::istream&>(scriptFile) : std::cin;

    // Without a data directory the run leaves nothing behind.
    std::optional<std::filesystem::path> scratch;
    if (!options.dataDir) {
        scratch = std::filesystem::temp_directory_path() / ("mirlo_headless_" + platform::NewGuid());
        options.dataDir = scratch;
    }
    int status = 0;
    {
        EffectWriter out(stdout);
        HeadlessShell shell(options, scene, out);
        status = shell.Run(script);
    }
    if (scratch) {
        std::error_code ec;
        std::filesystem::remove_all(*scratch, ec);
    }
    return status;
}
