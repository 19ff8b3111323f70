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

std::variant<DesktopOptions, std::string> ParseDesktopOptions(int argc, char** argv);
const char* DesktopUsage();

}  // namespace mirlo_desktop
