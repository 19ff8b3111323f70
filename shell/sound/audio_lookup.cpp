/*
 * Searches the sources in list order, so the earlier one wins when two clips share a name, and
 * returns null when nothing matches, which callers must check.
 */
#include "shell/sound/audio_lookup.h"

#include <string>

#include "platform/log/log.h"

namespace mirlo {

platform::AudioSource* FindAudioSource(const std::vector<platform::AudioSource*>& audios, std::string_view asName) {
    for (platform::AudioSource* source : audios) {
        if (!source || !source->Clip()) continue;
        if (source->Clip()->name != asName) continue;
        platform::Log::Info("GetAudioSource _audiosItem.clip.name:" + source->Clip()->name);
        return source;
    }
    return nullptr;
}

}  // namespace mirlo
