/*
 * Turns audio command kinds into short text; a value outside the enumerators gives "unknown".
 */
#include "platform/audio/audio_call.h"

namespace platform {

std::string ToString(AudioCall::Kind kind) {
    switch (kind) {
    case AudioCall::Kind::Play: return "play";
    case AudioCall::Kind::Stop: return "stop";
    case AudioCall::Kind::SetVolume: return "volume";
    }
    return "unknown";
}

}  // namespace platform
