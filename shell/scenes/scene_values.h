#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace mirlo {

// What the main scene supplies beside the code: its audio sources with their
// clips, the current music and the effect by clip name, the footer sprites by
// button number (index N is button N; absent entries have no sprite), the
// look each footer button starts with, and whether a debug label is wired.
struct SceneValues {
    struct Audio {
        std::string object;               // the source's scene object
        std::optional<std::string> clip;  // its clip's name; absent: no clip
        float volume = 1.0f;
    };
    enum class ButtonLook { Enabled, Disabled };

    std::vector<Audio> audios;
    std::optional<std::string> audioNameCur;
    std::optional<std::string> audioSeNameCur;
    std::vector<std::optional<std::string>> spriteFooterButtonEn;
    std::vector<std::optional<std::string>> spriteFooterButtonDi;
    std::array<ButtonLook, 6> footerStart{};  // index 1 to 5
    bool debugLabel = true;

    // Two music sources ("bgm_title", "bgm_battle"), an effect ("se_tap") that
    // "se" plays, sprites "footer_en_N" / "footer_di_N" for buttons 1 to 5,
    // every button starting enabled, and the debug label.
    static SceneValues Defaults();
};

}  // namespace mirlo
