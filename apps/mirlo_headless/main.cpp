// mirlo_headless: runs the mirlo shell without a window. Script lines come
// in (a file or standard input), effect lines go out on standard output; see
// docs/headless-driver.md for both formats.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <istream>
#include <memory>
#include <system_error>

#include "apps/mirlo_headless/headless_shell.h"
#include "apps/stopping/interruptible_input.h"
#include "apps/stopping/stop_signals.h"
#include "platform/device/guid.h"

int main(int argc, char** argv) {
    using namespace mirlo_headless;
    // First, before any thread: every later thread inherits the blocked stop signals.
    mirlo_apps::StopSignals stop;
    auto parsed = ParseDriverOptions(argc, argv);
    if (auto* end = std::get_if<mirlo_apps::CommandLineEnd>(&parsed)) return end->Report();
    DriverOptions options = std::get<DriverOptions>(parsed);

    ShellScene scene;
    if (options.sceneFile) {
        auto read = mirlo_script::ReadSceneFile(*options.sceneFile);
        if (auto* error = std::get_if<std::string>(&read)) {
            std::cerr << "mirlo_headless: scene file " << options.sceneFile->string() << ": " << *error << "\n";
            return 2;
        }
        scene = std::get<ShellScene>(read);
    }

    // A script file is read and checked whole before the shell starts, so a
    // mistake on any line stops the run before anything happens. Standard
    // input is read line by line as it arrives (a program may be writing
    // the script as it reads the effects), each line checked as it comes.
    std::optional<std::vector<NumberedLine>> wholeScript;
    if (options.script) {
        std::ifstream file(*options.script);
        if (!file) {
            std::cerr << "mirlo_headless: cannot read script " << options.script->string() << "\n";
            return 2;
        }
        auto read = mirlo_script::ReadWholeScript(file);
        if (auto* error = std::get_if<mirlo_script::ScriptError>(&read)) {
            std::cerr << "mirlo_headless: " << error->Text() << "\n";
            return 2;
        }
        wholeScript = std::move(std::get<std::vector<NumberedLine>>(read));
        for (const auto& [number, line] : *wholeScript)
            if (auto refused = LineRefusedBy(options, line)) {
                std::cerr << "mirlo_headless: " << mirlo_script::ScriptError{number, *refused}.Text() << "\n";
                return 2;
            }
    }

    // Without a data directory the run leaves nothing behind.
    std::optional<std::filesystem::path> scratch;
    if (!options.dataDir) {
        scratch = std::filesystem::temp_directory_path() / ("mirlo_headless_" + platform::NewGuid());
        options.dataDir = scratch;
        stop.AddTemporaryPath(*scratch);
    }
    int status = 0;
    {
        EffectWriter out(stdout, options.frameNumbers);
        HeadlessShell shell(options, scene, out);
        shell.StopWhen([&stop] { return stop.Requested(); });
        if (wholeScript) {
            status = shell.Run(*wholeScript);
        } else {
            // A stop ends the input as its end would, even while the shell waits for a line.
            // The notice holds the input: it may run on the watcher after the shell is done.
            auto input = std::make_shared<mirlo_apps::InterruptibleInput>(STDIN_FILENO);
            std::istream lines(input.get());
            stop.SetNotice([input] { input->Interrupt(); });
            if (stop.Requested()) input->Interrupt();  // came before the notice was there
            mirlo_script::ScriptReader reader(lines);
            status = shell.Run(reader);
        }
    }
    if (scratch) {
        std::error_code ec;
        std::filesystem::remove_all(*scratch, ec);
    }
    return stop.Requested() ? stop.ExitStatus() : status;
}
