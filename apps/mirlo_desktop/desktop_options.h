#pragma once

#include <string>
#include <variant>

#include "apps/mirlo_desktop/script_library.h"
#include "platform/desktop/desktop_window.h"

namespace mirlo_desktop {

// The desktop shell's command line: the headless driver's options and
//   --window WIDTHxHEIGHT   the window's size in pixels (default 405x720, a phone's shape);
//                           the display resolution the shell reads is the window's
struct DesktopOptions {
    DriverOptions shell;
    platform::DesktopWindow::Size window{405, 720};
};

// The options or how the program ends at once (--help, --version, a usage error).
std::variant<DesktopOptions, mirlo_apps::CommandLineEnd> ParseDesktopOptions(int argc, char** argv);

}  // namespace mirlo_desktop
