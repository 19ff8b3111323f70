/*
 * Fades one music source out over successive frames and then starts the next, with either source
 * allowed to be null.
 */
#include "shell/sound/fadein_fadeout.h"

namespace mirlo {

namespace {

void startAtFullVolume(platform::AudioSource* source) {
    if (!source) return;
    source->SetVolume(1.0f);
    source->Play();
}

void lowerOnePercent(platform::AudioSource& source) {
    // Each step multiplies the volume by 0.99, so from 1.0 a hundred steps leave about 0.37; Stop
    // then ends the sound.
    source.SetVolume(source.Volume() + source.Volume() / -100.0f);
}

}  // namespace

platform::FrameTask FadeinFadeout(platform::AudioSource* asCur, platform::AudioSource* asNext) {
    if (!asCur) {
        startAtFullVolume(asNext);
        co_return;
    }
    int counter = 0;
    for (;;) {
        lowerOnePercent(*asCur);
        co_yield platform::NextFrame{};
        ++counter;
        if (counter >= FADE_STEPS) break;
    }
    asCur->Stop();
    startAtFullVolume(asNext);
}

}  // namespace mirlo
