// mirlo_desktop: the mirlo shell in a window. Pages run in WebKitGTK, the
// footer is native image buttons, sounds play through SDL2_mixer; script
// lines come in (a file or standard input) and effect lines go out on
// standard output as the headless driver's do (docs/desktop-shell.md).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "apps/mirlo_desktop/desktop_shell.h"
#include "apps/stopping/stop_signals.h"
#include "platform/log/log.h"
#include "platform/device/guid.h"

int main(int argc, char** argv) {
    using namespace mirlo_desktop;
    // First, before GTK or any thread: every later thread inherits the blocked stop signals.
    // The window's libraries start threads that block nothing: their stop signals are passed on too.
    mirlo_apps::StopSignals stop(mirlo_apps::StopSignals::Threads::AlsoLibraries);
    auto parsed = ParseDesktopOptions(argc, argv);
    if (auto* end = std::get_if<mirlo_apps::CommandLineEnd>(&parsed)) return end->Report();
    DesktopOptions options = std::get<DesktopOptions>(parsed);

    ShellScene scene;
    if (options.shell.sceneFile) {
        auto read = script::ReadSceneFile(*options.shell.sceneFile);
        if (auto* error = std::get_if<std::string>(&read)) {
            std::cerr << "mirlo_desktop: " << *error << "\n";
            return 2;
        }
        scene = std::get<ShellScene>(read);
    }
    int scriptFd = STDIN_FILENO;
    if (options.shell.script) {
        scriptFd = ::open(options.shell.script->c_str(), O_RDONLY | O_CLOEXEC);
        if (scriptFd < 0) {
            std::cerr << "mirlo_desktop: cannot read script " << options.shell.script->string() << "\n";
            return 2;
        }
    }

    script::EffectWriter out(stdout, options.shell.frameNumbers);
    // Before GTK, the engine or any thread starts: the renderer may be chosen through the environment.
    const int sink = platform::Log::AddSink(
        [&out](platform::LogLevel level, std::string_view line) { out.Write(script::LogLine(level, line)); },
        platform::Log::DefaultSink::Silence);
    const auto renderer = platform::WebKitEngine::ChooseRenderer();
    if (!gtk_init_check(&argc, &argv)) {
        platform::Log::RemoveSink(sink);
        std::cerr << "mirlo_desktop: no display to open a window on (is DISPLAY set?)\n";
        return 3;
    }

    std::optional<std::filesystem::path> scratch;
    if (!options.shell.dataDir) {
        scratch = std::filesystem::temp_directory_path() / ("mirlo_desktop_" + platform::NewGuid());
        options.shell.dataDir = scratch;
        stop.AddTemporaryPath(*scratch);
    }
    int status = 0;
    {
        platform::WebKitEngine webkit(renderer);
        // The shell logs through its own sink from here on.
        platform::Log::RemoveSink(sink);
        DesktopShell shell(options, scene, webkit, MIRLO_DESKTOP_ASSETS, out);
        shell.StopWhen([&stop] { return stop.Requested(); });
        status = shell.Run(scriptFd);
    }
    if (scriptFd != STDIN_FILENO) ::close(scriptFd);
    if (scratch) {
        std::error_code ec;
        std::filesystem::remove_all(*scratch, ec);
    }
    return stop.Requested() ? stop.ExitStatus() : status;
}
