#pragma once

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <variant>

#include "shell/scenes/scene_values.h"

namespace mirlo_script {

// What the scene supplies to a shell (the --scene file): the main scene's values,
// the display width and the device's identifier.
struct ShellScene {
    enum class DeviceId { Generated, Fixed, None };

    mirlo::SceneValues values = mirlo::SceneValues::Defaults();
    int displayWidth = 1080;
    DeviceId deviceId = DeviceId::Generated;
    std::string fixedDeviceId;  // for Fixed: a GUID in its 36-character form
};

// The scene file: "key = value" lines; blank lines and lines starting with
// "#" are ignored. Keys (docs/headless-driver.md lists them all):
//   display_width = <pixels>
//   device_id = generated | none | <GUID>
//   audio = <object> <clip or -> [<volume 0-1>] (repeatable; the first replaces the defaults)
//   audio_now = <clip>                          (AudioNameCur; absent by default)
//   audio_se = <clip or ->                      (AudioSeNameCur)
//   sprite_en = <button> <sprite name or ->     (repeatable; the first replaces the defaults)
//   sprite_di = <button> <sprite name or ->
//   footer_start = <button> enabled|disabled
//   debug_label = yes|no
// Errors name the line ("line N: ...").
std::variant<ShellScene, std::string> ParseSceneFile(std::istream& in);
std::variant<ShellScene, std::string> ParseSceneText(std::string_view text);
std::variant<ShellScene, std::string> ReadSceneFile(const std::filesystem::path& file);

}  // namespace mirlo_script
