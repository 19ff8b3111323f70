/*
 * Fills in the default scene description; audioNameCur is left unset, so no music is current at
 * the start.
 */
#include "shell/scenes/scene_values.h"

namespace mirlo {

SceneValues SceneValues::Defaults() {
    SceneValues values;
    values.audios = {{"BgmTitle", "bgm_title", 1.0f}, {"BgmBattle", "bgm_battle", 1.0f}, {"SeTap", "se_tap", 1.0f}};
    values.audioSeNameCur = "se_tap";
    // Six entries let button N use index N directly; index 0 stays empty and the loop fills 1 to
    // 5.
    values.spriteFooterButtonEn.assign(6, std::nullopt);
    values.spriteFooterButtonDi.assign(6, std::nullopt);
    for (int n = 1; n <= 5; ++n) {
        values.spriteFooterButtonEn[static_cast<std::size_t>(n)] = "footer_en_" + std::to_string(n);
        values.spriteFooterButtonDi[static_cast<std::size_t>(n)] = "footer_di_" + std::to_string(n);
    }
    values.footerStart.fill(ButtonLook::Enabled);
    return values;
}

}  // namespace mirlo
