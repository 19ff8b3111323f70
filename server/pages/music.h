#pragma once

namespace game_server {

// Clip names the pages ask the shell to play ("bgm"); the shell's scene
// supplies audio sources whose clips carry these names.
inline constexpr const char* kTitleMusic = "bgm_title";
inline constexpr const char* kMainMusic = "bgm_main";
inline constexpr const char* kShopMusic = "bgm_shop";

}  // namespace game_server
