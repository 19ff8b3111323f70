/*
 * Builds the text of effect lines: a leading word that names the effect, then its fields,
 * separated by single spaces. The functions keep no state and print nothing; the caller gets a
 * string and decides where it goes. Text is copied in as it comes, so a line break in a label or
 * log text stays in the result.
 */
#include "apps/mirlo_desktop/effect_lines.h"

#include <charconv>

namespace mirlo_desktop {

namespace {

std::string shortest(float value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars gives the fewest digits that read back as the same float, so 0.1f becomes "0.1"
    // where to_string would give "0.100000".
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

}  // namespace

std::string SceneLine(std::string_view scene) { return "scene " + std::string(scene); }

std::string WebViewLine(const platform::WebViewCall& call) {
    using Kind = platform::WebViewCall::Kind;
    switch (call.kind) {
    case Kind::Configure:
        return std::string("configure background=") +
               (call.options.background == platform::WebViewOptions::Background::Opaque ? "opaque" : "transparent") +
               " user-agent=" + call.options.userAgent;
    case Kind::Load: return "load " + call.url;
    case Kind::PageNavigation: return "navigate " + call.url;
    case Kind::Show: return "show";
    case Kind::Hide: return "hide";
    case Kind::Margins:
        return "margins " + std::to_string(call.margins.left) + " " + std::to_string(call.margins.top) + " " +
               std::to_string(call.margins.right) + " " + std::to_string(call.margins.bottom);
    case Kind::Back: return "back " + call.url;
    case Kind::Forward: return "forward " + call.url;
    }
    // Reached by a kind that has no case above; it still gets a line, made from its kind's name.
    return "web " + platform::ToString(call.kind);
}

std::string AudioLine(const platform::AudioCall& call) {
    // A call without a clip prints "-", so a volume that follows stays in the same position.
    std::string line = "audio " + platform::ToString(call.kind) + " " + call.source + " " + call.clip.value_or("-");
    if (call.kind == platform::AudioCall::Kind::SetVolume) line += " " + shortest(call.volume);
    return line;
}

std::string SpriteLine(std::string_view object, const std::optional<std::string>& sprite) {
    return "sprite " + std::string(object) + " " + sprite.value_or("-");
}

std::string LabelLine(std::string_view object, std::string_view text) {
    return "label " + std::string(object) + " " + std::string(text);
}

std::string LogLine(platform::LogLevel level, std::string_view text) {
    return "log " + std::string(platform::ToString(level)) + " " + std::string(text);
}

std::string TimeoutLine(std::string_view text) { return "timeout " + std::string(text); }

}  // namespace mirlo_desktop
