// The "footer" command of the main screen: a page enables or disables a
// footer button by the sprite it shows.
#include <charconv>

#include "platform/engine/engine.h"
#include "platform/log/log.h"
#include "platform/ui/image.h"
#include "shell/screens/web_view.h"

namespace mirlo {

namespace {

// `text` read whole as a decimal integer, if it is one.
std::optional<int> parseDecimal(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

const platform::SpriteRef* spriteAt(const std::vector<platform::SpriteRef>& sprites, std::optional<int> index) {
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= sprites.size()) return nullptr;
    return &sprites[static_cast<std::size_t>(*index)];
}

}  // namespace

void WebView::footer(const std::string& button, const std::string& state) {
    if (platform::SceneObject* object = Owner().GetEngine().FindObject("FooterButton" + button)) {
        const auto index = parseDecimal(button);
        const platform::SpriteRef* sprite = nullptr;
        if (state == "1") sprite = spriteAt(_spriteFooterButtonEn, index);
        if (state == "2") sprite = spriteAt(_spriteFooterButtonDi, index);
        auto* image = object->GetComponent<platform::Image>();
        if (sprite && image) image->SetSprite(*sprite);
    }
    platform::Log::Info(button);
}

}  // namespace mirlo
