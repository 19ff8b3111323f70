/*
 * Splits the command line in two: each --window pair is read here, and the other arguments are
 * handed in their order to the headless driver's parser. The first error met comes back as text in
 * place of the options, and window errors are found before the shared parser runs.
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
    // from_chars stops at the first character that is no digit, so "405px" fails the end test. An
    // empty part would pass it, which is why emptiness is tested too: "x720" is refused.
    if (std::from_chars(w.data(), w.data() + w.size(), size.width).ptr != w.data() + w.size() || w.empty())
        return std::nullopt;
    if (std::from_chars(h.data(), h.data() + h.size(), size.height).ptr != h.data() + h.size() || h.empty())
        return std::nullopt;
    // Small enough for any screen, large enough for a page and the footer.
    if (size.width < 120 || size.height < 200 || size.width > 4096 || size.height > 4096) return std::nullopt;
    return size;
}

}  // namespace

const char* DesktopUsage() {
    return "usage: mirlo_desktop [--server URL] [--bundles URL] [--backend in-memory|server|URL] [--scene FILE] [--data DIR] [--fps N] "
           "[--frame-numbers] [--window WIDTHxHEIGHT] [SCRIPT|-]";
}

std::variant<DesktopOptions, std::string> ParseDesktopOptions(int argc, char** argv) {
    DesktopOptions options;
    // The shared options go to the driver's own parser; the window's are taken out first.
    std::vector<char*> shared{argv[0]};
    // --window may stand anywhere, and the last one wins when it is repeated.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--window") {
            shared.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc) return std::string("--window needs a value");
        // Stepping over the value here keeps it out of `shared`, where it would look like a script
        // name.
        const auto size = parseSize(argv[++i]);
        if (!size) return std::string("--window is WIDTHxHEIGHT, 120x200 to 4096x4096");
        options.window = *size;
    }
    auto parsed = mirlo_headless::ParseDriverOptions(static_cast<int>(shared.size()), shared.data());
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    options.shell = std::get<DriverOptions>(parsed);
    return options;
}

}  // namespace mirlo_desktop
