#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop/desktop_window.h"

namespace platform {

// The footer's five native image buttons in a strip along the bottom of the
// window, each showing a sprite picture: the PNG file "<sprite name>.png" of
// the sprite directory, scaled to the button. A click calls the click
// handler with the button's number (1 to 5). Main thread only.
class FooterStrip {
public:
    static constexpr int kButtons = 5;
    using ClickHandler = std::function<void(int button)>;

    FooterStrip(DesktopWindow& window, std::filesystem::path spriteDirectory, int height);
    ~FooterStrip();
    FooterStrip(const FooterStrip&) = delete;
    FooterStrip& operator=(const FooterStrip&) = delete;

    int Height() const { return height_; }
    void SetClickHandler(ClickHandler handler) { onClick_ = std::move(handler); }
    // Shows the sprite of that name on button N; absent: no picture.
    void ShowSprite(int button, const std::optional<std::string>& sprite);
    void SetVisible(bool visible);
    // A click on button N, as the player's (tests and scripts).
    void Click(int button);

private:
    struct Button {
        GtkWidget* widget = nullptr;
        GtkWidget* picture = nullptr;
    };
    static void onClicked(GtkWidget* widget, void* self);

    DesktopWindow* window_;
    std::filesystem::path spriteDirectory_;
    int height_;
    std::array<Button, kButtons> buttons_{};
    ClickHandler onClick_;
};

}  // namespace platform
