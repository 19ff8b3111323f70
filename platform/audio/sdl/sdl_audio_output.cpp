/*
 * Opens the audio device in the constructor, then hands audio sources their mixer channels and
 * cached sounds. The destructor, Driver, NewChannel and Clip test open_ first, so without a device
 * they make no mixer call and callers get empty results.
 */
#include "platform/audio/sdl/sdl_audio_output.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/log/log.h"

namespace platform {

SdlAudioOutput::SdlAudioOutput(std::filesystem::path clipDirectory) : clipDirectory_(std::move(clipDirectory)) {
    // SDL would catch SIGINT and SIGTERM for a quit event no one reads here,
    // and the program, which waits for them itself, would never stop on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Log::Warning(std::string("Audio: no audio device (") + SDL_GetError() + "); sounds stay silent");
        return;
    }
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
        Log::Warning(std::string("Audio: no audio device (") + Mix_GetError() + "); sounds stay silent");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    open_ = true;
    // Drops the channels the mixer opens with, so its count matches channels_, which starts at 0.
    Mix_AllocateChannels(0);
    Log::Info(std::string("Audio: playing on ") + SDL_GetCurrentAudioDriver());
}

SdlAudioOutput::~SdlAudioOutput() {
    if (!open_) return;
    // Playback must end before the chunks it reads are freed.
    Mix_HaltChannel(-1);
    for (auto& [name, chunk] : clips_)
        if (chunk) Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::optional<std::string> SdlAudioOutput::Driver() const {
    if (!open_) return std::nullopt;
    return std::string(SDL_GetCurrentAudioDriver());
}

std::optional<int> SdlAudioOutput::NewChannel() {
    if (!open_) return std::nullopt;
    // The first call grows the mixer to 1 channel and returns index 0, the second to 2 and returns
    // 1.
    Mix_AllocateChannels(++channels_);
    return channels_ - 1;
}

Mix_Chunk* SdlAudioOutput::Clip(const std::string& name) {
    if (!open_) return nullptr;
    if (auto found = clips_.find(name); found != clips_.end()) return found->second;
    const auto file = clipDirectory_ / (name + ".wav");
    Mix_Chunk* chunk = Mix_LoadWAV(file.c_str());
    if (!chunk) Log::Warning("Audio: clip " + name + " not playable (" + Mix_GetError() + "); it stays silent");
    // A failed load is stored as null too, so it is neither retried nor logged again.
    clips_[name] = chunk;
    return chunk;
}

}  // namespace platform
