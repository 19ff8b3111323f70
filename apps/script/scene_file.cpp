/*
 * Builds a ShellScene from "key = value" lines, starting from its defaults. ReadSceneFile and
 * ParseSceneText only open a stream for ParseSceneFile, which trims and splits each line and
 * passes key and value to a SceneBuilder. The builder changes its scene line by line and remembers
 * which default lists were already replaced. The first wrong line ends parsing, and its error text
 * is returned in place of the half-built scene.
 */
#include "apps/script/scene_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace mirlo_script {

namespace {

using mirlo::SceneValues;

// Removing \r lets files with CRLF line ends parse like others, as std::getline takes off only the
// \n.
std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::optional<int> integer(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12px" stops before the end and is refused, as are empty
    // text, a leading "+" and values outside the range of int.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> nameOrNone(const std::string& text) {
    if (text == "-") return std::nullopt;
    return text;
}

bool isGuid(const std::string& text) {
    // The parameter is unsigned char because std::isxdigit is undefined for negative values other
    // than EOF, which a plain char may hold.
    return text.size() == 36 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isxdigit(c) || c == '-';
           });
}

// Applies one "key = value" line; an error text when it is wrong.
class SceneBuilder {
public:
    std::optional<std::string> Apply(const std::string& key, const std::string& value) {
        const auto fields = words(value);
        if (key == "display_width") {
            const auto width = integer(value);
            if (!width || *width < 0) return "display_width needs a width in pixels";
            scene.displayWidth = *width;
        } else if (key == "device_id") {
            if (value == "generated") {
                scene.deviceId = ShellScene::DeviceId::Generated;
            } else if (value == "none") {
                scene.deviceId = ShellScene::DeviceId::None;
            } else if (isGuid(value)) {
                scene.deviceId = ShellScene::DeviceId::Fixed;
                scene.fixedDeviceId = value;
            } else {
                return "device_id is generated, none or a 36-character GUID";
            }
        } else if (key == "audio") {
            if (fields.size() < 2 || fields.size() > 3) return "audio needs <object> <clip or -> [<volume>]";
            // The first audio line drops the defaults and later ones add to the list. If the
            // volume below is refused, the list is already cleared, but ParseSceneFile then
            // returns the error and not the scene.
            if (!audioGiven_) scene.values.audios.clear();
            audioGiven_ = true;
            float volume = 1.0f;
            if (fields.size() == 3) {
                // The number must fill its whole field, and the range is a negated test because
                // comparisons with nan are false.
                const auto [end, error] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), volume);
                // Volumes are what an audio source takes: 0 to 1 (nan, inf and negatives are mistakes).
                if (error != std::errc() || end != fields[2].data() + fields[2].size() || !(volume >= 0.0f && volume <= 1.0f))
                    return "audio volume is a number from 0 to 1";
            }
            scene.values.audios.push_back({fields[0], nameOrNone(fields[1]), volume});
        } else if (key == "audio_now") {
            scene.values.audioNameCur = nameOrNone(value);
        } else if (key == "audio_se") {
            scene.values.audioSeNameCur = nameOrNone(value);
        } else if (key == "sprite_en" || key == "sprite_di") {
            const bool enabled = key == "sprite_en";
            auto& sprites = enabled ? scene.values.spriteFooterButtonEn : scene.values.spriteFooterButtonDi;
            bool& given = enabled ? enGiven_ : diGiven_;
            // index stays empty unless there are exactly two fields, so fields[1] below is read
            // only when it exists.
            const auto index = fields.size() == 2 ? integer(fields[0]) : std::nullopt;
            if (!index || *index < 0 || *index > 64) return key + " needs <button 0-64> <sprite name or ->";
            if (!given) sprites.clear();
            given = true;
            // Buttons may come in any order and with gaps: on a cleared list, button 3 grows it to
            // 4 entries and leaves 0 to 2 at their default. Giving a button again replaces its
            // entry.
            if (sprites.size() <= static_cast<std::size_t>(*index)) sprites.resize(static_cast<std::size_t>(*index) + 1);
            sprites[static_cast<std::size_t>(*index)] = nameOrNone(fields[1]);
        } else if (key == "footer_start") {
            const auto button = fields.size() == 2 ? integer(fields[0]) : std::nullopt;
            if (!button || *button < 1 || *button > 5 || (fields[1] != "enabled" && fields[1] != "disabled"))
                return "footer_start needs <button 1-5> enabled|disabled";
            // The button number is the index itself, so this key never writes entry 0.
            scene.values.footerStart[static_cast<std::size_t>(*button)] =
                fields[1] == "enabled" ? SceneValues::ButtonLook::Enabled : SceneValues::ButtonLook::Disabled;
        } else if (key == "debug_label") {
            if (value != "yes" && value != "no") return "debug_label is yes or no";
            scene.values.debugLabel = value == "yes";
        } else {
            return "unknown key " + key;
        }
        return std::nullopt;
    }

    ShellScene scene;

private:
    bool audioGiven_ = false;
    bool enGiven_ = false;
    bool diGiven_ = false;
};

}  // namespace

std::variant<ShellScene, std::string> ParseSceneFile(std::istream& in) {
    SceneBuilder builder;
    std::string line;
    // number counts blank and comment lines too, so it is the line's real position in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        // The first "=" splits the line, so a value may contain more of them.
        const auto eq = text.find('=');
        if (eq == std::string::npos) return "line " + std::to_string(number) + ": expected key = value";
        if (auto error = builder.Apply(trim(text.substr(0, eq)), trim(text.substr(eq + 1))))
            return "line " + std::to_string(number) + ": " + *error;
    }
    return builder.scene;
}

std::variant<ShellScene, std::string> ParseSceneText(std::string_view text) {
    // The braces matter: with parentheses this would declare a function named in.
    std::istringstream in{std::string(text)};
    return ParseSceneFile(in);
}

std::variant<ShellScene, std::string> ReadSceneFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return "cannot read scene file " + file.string();
    return ParseSceneFile(in);
}

}  // namespace mirlo_script
