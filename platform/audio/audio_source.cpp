/*
 * Clamps volumes, testing NaN first because std::clamp would return it unchanged.
 */
#include "platform/audio/audio_source.h"

#include <algorithm>
#include <cmath>

namespace platform {

float ClampVolume(float volume) {
    if (std::isnan(volume)) return 0.0f;
    return std::clamp(volume, 0.0f, 1.0f);
}

}  // namespace platform
