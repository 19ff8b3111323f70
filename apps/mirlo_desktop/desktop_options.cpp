/*
 * Turns the command line into DesktopOptions, or into the way the program ends at once. The
 * headless driver's options are added first, then --window, whose text parseSize both checks and
 * converts. Nothing is filled in until ParseCommandLine runs, so the script is taken over after
 * it.
 */
#include "apps/mirlo_desktop/desktop_options.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace mirlo_desktop {

namespace {

std::optional<platform::DesktopWindow::Size> parseSize(std::string_view text) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    platform::DesktopWindow::Size size;
    const auto w = text.substr(0, x), h = text.substr(x + 1);
    // from_chars stops at the first character that is no digit, so the end must be reached:
    // "405x720px" is refused for its "px". An empty side would pass that test, hence the extra
    // check.
    if (std::from_chars(w.data(), w.data() + w.size(), size.width).ptr != w.data() + w.size() || w.empty())
        return std::nullopt;
    if (std::from_chars(h.data(), h.data() + h.size(), size.height).ptr != h.data() + h.size() || h.empty())
        return std::nullopt;
    // Small enough for any screen, large enough for a page and the footer.
    if (size.width < 120 || size.height < 200 || size.width > 4096 || size.height > 4096) return std::nullopt;
    return size;
}

}  // namespace

std::variant<DesktopOptions, mirlo_apps::CommandLineEnd> ParseDesktopOptions(int argc, char** argv) {
    CLI::App app{"the mirlo shell in a window: script lines in, effect lines out", "mirlo_desktop"};
    mirlo_apps::AddVersionFlag(app, "mirlo_desktop");
    DesktopOptions options;
    std::string script;
    mirlo_headless::AddDriverOptions(app, options.shell, script);
    app.add_option_function<std::string>(
           "--window",
           [&options](const std::string& text) {
               if (const auto size = parseSize(text)) options.window = *size;
           },
           "the window's size in pixels, WIDTHxHEIGHT (default 405x720, a phone's shape)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // An empty string means accepted to CLI11; other text is the usage error shown.
                return parseSize(text) ? std::string() : "--window is WIDTHxHEIGHT, 120x200 to 4096x4096";
            },
            "WIDTHxHEIGHT"));
    if (auto end = mirlo_apps::ParseCommandLine(app, argc, argv)) return *end;
    mirlo_headless::TakeScript(options.shell, script);
    return options;
}

}  // namespace mirlo_desktop
