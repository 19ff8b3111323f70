#pragma once

#include "platform/device/device.h"
#include "platform/engine/component.h"

namespace platform {
class NativeWebView;
}

namespace mirlo {

class WebView;

// The press handlers of the five footer buttons; the scene binds button N to
// ButtonNOnClick. Buttons 1 and 5 move in the web view's history; buttons 2
// to 4 load pages, but only while their image shows the very sprite at their
// index of WebView's enabled sprites (the page sets it with "footer"). Every
// press logs "clicked" and finds "MyWebView" anew; it keeps no state.
class FooterButtonHandler final : public platform::Component {
public:
    static constexpr const char* WEB_VIEW_OBJECT = "MyWebView";

    FooterButtonHandler(platform::SceneObject& owner, platform::Device& device)
        : Component(owner), device_(&device) {}

    void Button1OnClick();
    void Button2OnClick();
    void Button3OnClick();
    void Button4OnClick();
    void Button5OnClick();
    // The press of button `number` (1 to 5); other numbers do nothing.
    void Press(int number);

private:
    struct Screen {
        platform::NativeWebView* webView = nullptr;
        WebView* page = nullptr;
    };
    // "clicked", then the web view (and the screen component) of "MyWebView".
    Screen beginPress() const;
    bool buttonEnabled(const WebView& page, int number) const;
    void loadWithViewerId(int number, const char* path);

    platform::Device* device_;
};

}  // namespace mirlo
