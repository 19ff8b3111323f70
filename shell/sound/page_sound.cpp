/*
 * Turns the page's sound commands into actions on the borrowed audio sources, finding each source
 * anew by clip name. Bgm changes the shared current name, and SetSound later uses it to choose
 * which source to play or stop.
 */
#include "shell/sound/page_sound.h"

#include "platform/log/log.h"
#include "shell/sound/audio_lookup.h"
#include "shell/sound/fadein_fadeout.h"

namespace mirlo {

PageSound::PageSound(const std::vector<platform::AudioSource*>& audios, std::optional<std::string>& audioNameCur,
                     const std::optional<std::string>& audioSeNameCur, TaskStarter startTask)
    : audios_(&audios), audioNameCur_(&audioNameCur), audioSeNameCur_(&audioSeNameCur),
      startTask_(std::move(startTask)) {}

void PageSound::Bgm(const std::string& name) {
    if (*audioNameCur_ == name) return;
    // The old source must be looked up before the name is overwritten below. An unknown new name
    // gives a null `asNext`, so the old music fades into silence and the new name is still
    // recorded.
    platform::AudioSource* asCur = *audioNameCur_ ? FindAudioSource(*audios_, **audioNameCur_) : nullptr;
    platform::AudioSource* asNext = FindAudioSource(*audios_, name);
    platform::Log::Info(name);
    startTask_(FadeinFadeout(asCur, asNext));
    // Taken at once, before the fade has run: a second change during the fade
    // fades out from this source.
    *audioNameCur_ = name;
}

void PageSound::Se() {
    if (!*audioSeNameCur_) return;
    if (platform::AudioSource* effect = FindAudioSource(*audios_, **audioSeNameCur_)) effect->Play();
}

void PageSound::SetSound(const std::string& channel, const std::string& state) {
    // Any other channel is only logged.
    if (channel == "NA_BGM" && *audioNameCur_) {
        if (platform::AudioSource* music = FindAudioSource(*audios_, **audioNameCur_)) {
            if (state == "1") music->Play();
            if (state == "2") music->Stop();
        }
    }
    platform::Log::Info(channel);
}

}  // namespace mirlo
