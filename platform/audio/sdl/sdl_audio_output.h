#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/desktop_export.h"

typedef struct Mix_Chunk Mix_Chunk;

namespace platform {

// The sound output of the desktop on SDL2_mixer: the audio device, the
// packaged clips (the WAV file "<clip name>.wav" of the clip directory,
// loaded once when first played) and one mixer channel per audio source.
// Without an audio device (none there, none allowed) it keeps working
// silently and says so once in the log; a clip without a file is logged once
// and stays silent. Main thread only; outlives its sources.
class VELDER_DESKTOP_EXPORT SdlAudioOutput {
public:
    explicit SdlAudioOutput(std::filesystem::path clipDirectory);
    ~SdlAudioOutput();
    SdlAudioOutput(const SdlAudioOutput&) = delete;
    SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

    bool HasDevice() const { return open_; }
    // The driver in use ("pulseaudio", "disk", ...), absent without a device.
    std::optional<std::string> Driver() const;

    // A mixer channel of its own for a new source; absent without a device.
    std::optional<int> NewChannel();
    // The clip's sound, absent when silent.
    Mix_Chunk* Clip(const std::string& name);

private:
    std::filesystem::path clipDirectory_;
    bool open_ = false;
    int channels_ = 0;
    std::map<std::string, Mix_Chunk*> clips_;  // null: no such clip (logged once)
};

}  // namespace platform
