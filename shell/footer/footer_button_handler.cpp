/*
 * Turns footer presses into web view navigation. Press picks the handler for a number, and each
 * handler first takes a fresh Screen from beginPress and stops when a pointer it needs is null.
 * The page-loading handlers also ask buttonEnabled before they build a URL from the base.
 */
#include "shell/footer/footer_button_handler.h"

#include <string>

#include "platform/engine/engine.h"
#include "platform/log/log.h"
#include "platform/ui/image.h"
#include "platform/webview/native_web_view.h"
#include "shell/constants/co.h"
#include "shell/footer/olpm_toggle.h"
#include "shell/screens/web_view.h"

namespace mirlo {

FooterButtonHandler::Screen FooterButtonHandler::beginPress() const {
    platform::Log::Info("clicked");
    platform::SceneObject* object = Owner().GetEngine().FindObject(WEB_VIEW_OBJECT);
    // Both pointers stay null here, so callers test the pointers and need no check for the object.
    if (!object) return {};
    return {object->GetComponent<platform::NativeWebView>(), object->GetComponent<WebView>()};
}

bool FooterButtonHandler::buttonEnabled(const WebView& page, int number) const {
    platform::SceneObject* button = Owner().GetEngine().FindObject("FooterButton" + std::to_string(number));
    if (!button) return false;
    const auto* image = button->GetComponent<platform::Image>();
    const auto index = static_cast<std::size_t>(number);
    // The size check comes before the indexing, so a sprite list shorter than the button number
    // reads as disabled.
    return image && index < page._spriteFooterButtonEn.size() && image->Shows(page._spriteFooterButtonEn[index]);
}

void FooterButtonHandler::Button1OnClick() {
    const Screen screen = beginPress();
    if (screen.webView && screen.webView->CanGoBack()) screen.webView->GoBack();
}

void FooterButtonHandler::loadWithViewerId(int number, const char* path) {
    const Screen screen = beginPress();
    if (!screen.webView || !screen.page || !buttonEnabled(*screen.page, number)) return;
    std::string url = Const::CO::SERVER_URL + path;
    // The "?" is fixed, so `path` must carry no query of its own: "mypage/index.php" with id "abc"
    // ends in "mypage/index.php?opensocial_viewer_id=abc".
    if (const auto viewerId = device_->UniqueIdentifier()) url += "?opensocial_viewer_id=" + *viewerId;
    screen.webView->LoadURL(url);
}

void FooterButtonHandler::Button2OnClick() { loadWithViewerId(2, "mypage/index.php"); }

void FooterButtonHandler::Button3OnClick() {
    const Screen screen = beginPress();
    if (!screen.webView || !screen.page || !buttonEnabled(*screen.page, 3) || !screen.page->UrlCur) return;
    // UrlCur is relative to the base URL, so the base goes in front before the flag is toggled.
    const std::string url = OlpmToggledUrl(Const::CO::SERVER_URL + *screen.page->UrlCur, device_->UniqueIdentifier());
    platform::Log::Info("LoadURL=" + url);
    screen.webView->LoadURL(url);
}

void FooterButtonHandler::Button4OnClick() { loadWithViewerId(4, "native_app/settings.php"); }

void FooterButtonHandler::Button5OnClick() {
    const Screen screen = beginPress();
    if (!screen.webView || !screen.webView->CanGoBack()) return;
    // One step back and one forward aim at the entry already shown, which is why an earlier entry
    // must exist.
    screen.webView->GoBack();
    screen.webView->GoForward();
}

void FooterButtonHandler::Press(int number) {
    switch (number) {
    case 1: return Button1OnClick();
    case 2: return Button2OnClick();
    case 3: return Button3OnClick();
    case 4: return Button4OnClick();
    case 5: return Button5OnClick();
    default: return;
    }
}

}  // namespace mirlo
