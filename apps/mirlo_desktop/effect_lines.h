/*
 * Declares the functions that turn window, sound, scene and log effects into one string each, with
 * no stream or shared state involved.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/audio_call.h"
#include "platform/log/log.h"
#include "platform/webview/web_view_call.h"

namespace mirlo_desktop {

// The effect lines, in the headless driver's forms (README, "Effect lines").
std::string SceneLine(std::string_view scene);
std::string WebViewLine(const platform::WebViewCall& call);
std::string AudioLine(const platform::AudioCall& call);
// An absent sprite is written as "-", which keeps it apart from a sprite whose name is empty.
std::string SpriteLine(std::string_view object, const std::optional<std::string>& sprite);
std::string LabelLine(std::string_view object, std::string_view text);
std::string LogLine(platform::LogLevel level, std::string_view text);
std::string TimeoutLine(std::string_view text);

}  // namespace mirlo_desktop
