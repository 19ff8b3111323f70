#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_source.h"
#include "platform/tasks/frame_task.h"

namespace mirlo {

// The sound commands of the page bridge, on the sound fields that the main
// screen owns and lends for the screen's lifetime: the audio sources, the
// current music's clip name (which "bgm" changes) and the effect's clip name.
// Music fades run as frame tasks through `startTask` (the screen's own).
class PageSound {
public:
    using TaskStarter = std::function<void(platform::FrameTask task)>;

    PageSound(const std::vector<platform::AudioSource*>& audios, std::optional<std::string>& audioNameCur,
              const std::optional<std::string>& audioSeNameCur, TaskStarter startTask);

    // "bgm": changes the music to the clip `name` with a fade, unless it is current.
    void Bgm(const std::string& name);
    // "se": plays the effect source.
    void Se();
    // "set_sound": on channel "NA_BGM", state "1" plays and "2" stops the current music.
    void SetSound(const std::string& channel, const std::string& state);

private:
    const std::vector<platform::AudioSource*>* audios_;
    std::optional<std::string>* audioNameCur_;
    const std::optional<std::string>* audioSeNameCur_;
    TaskStarter startTask_;
};

}  // namespace mirlo
