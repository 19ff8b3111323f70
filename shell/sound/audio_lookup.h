#pragma once

#include <string_view>
#include <vector>

#include "platform/audio/audio_source.h"

namespace mirlo {

// The first source of `audios` (empty entries and sources without a clip
// skipped) whose clip is named exactly `asName`; logs
// "GetAudioSource _audiosItem.clip.name:" and the name when one matches.
platform::AudioSource* FindAudioSource(const std::vector<platform::AudioSource*>& audios, std::string_view asName);

}  // namespace mirlo
