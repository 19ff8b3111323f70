/*
 * Reads and writes the text form of a scene. Parsing is strict: one bad line rejects the whole
 * text, and no partial scene is returned.
 */
#include "platform/bundles/scene_description.h"

namespace platform {
namespace {

constexpr std::string_view kFirstLine = "velder-scene 1";
constexpr std::string_view kObjectPrefix = "object ";

bool IsObjectName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the control
        // character test; the cast lets UTF-8 names through.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::optional<SceneDescription> SceneDescription::Parse(std::string_view text) {
    SceneDescription scene;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // every line is ended
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            if (line != kFirstLine) return std::nullopt;
            first = false;
            continue;
        }
        if (!line.starts_with(kObjectPrefix)) return std::nullopt;
        const std::string_view name = line.substr(kObjectPrefix.size());
        if (!IsObjectName(name)) return std::nullopt;
        scene.objectNames.emplace_back(name);
    }
    // Only empty text gets here without a first line. The first line alone is a valid scene with
    // no objects.
    if (first) return std::nullopt;
    return scene;
}

// Names are written unchecked; only those that IsObjectName accepts read back through Parse.
std::string SceneDescription::ToText() const {
    std::string text(kFirstLine);
    text += '\n';
    for (const auto& name : objectNames) {
        text += kObjectPrefix;
        text += name;
        text += '\n';
    }
    return text;
}

}  // namespace platform
