#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "apps/mirlo_desktop/script_library.h"

namespace mirlo_desktop {

// A line of the desktop shell's script: the shared script lines, plus two
// only a real window can run:
//   js CODE         runs the JavaScript CODE (the rest of the line) in the page shown
//   snapshot FILE   saves the window as a PNG image at FILE, the page in it painted once loaded
struct DesktopScriptLine {
    enum class Kind { Shared, JavaScript, Snapshot };

    Kind kind = Kind::Shared;
    script::ScriptLine shared;  // for Shared
    std::string text;           // the code, or the file
};

std::variant<DesktopScriptLine, std::string> ParseDesktopScriptLine(std::string_view line);

}  // namespace mirlo_desktop
