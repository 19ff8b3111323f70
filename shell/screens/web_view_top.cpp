/*
 * Opens the top page and waits for the page to ask for the main scene. Start hands the web view a
 * handler that holds its own copy of the fade pointer, so handling a message never touches the
 * component; the fade helper itself must outlive the web view's callbacks.
 */
#include "shell/screens/web_view_top.h"

#include "platform/log/log.h"
#include "shell/bridge/loggable_message.h"
#include "shell/bridge/page_message.h"
#include "shell/constants/co.h"
#include "shell/screens/screen_start.h"

namespace mirlo {

void WebViewTop::Start() {
    auto* webView = OpenScreenWebView(Owner(), "WebViewTop",
                                      [fade = fade_](const std::string& message) { OnPageMessage(*fade, message); });
    if (!webView) return;
    webView->LoadURL(Const::CO::SERVER_URL +
                     WithViewerId("native_app/na_top.php?opensocial_viewer_id=", device_->UniqueIdentifier()));
    webView->SetVisibility(platform::NativeWebView::Visibility::Shown);
    webView->SetMargins(0, 0, 0, 0);
}

void WebViewTop::OnPageMessage(platform::SceneFade& fade, const std::string& message) {
    const std::string shown = LoggableMessage(message);
    platform::Log::Info("Call from Web view : " + shown);
    const auto fields = PageMessage::Split(message);
    platform::Log::Info("arr : " + PageMessage::Join(PageMessage::Split(shown), ","));
    // Only field 0 is compared, so further fields after "se" are ignored.
    if (fields[0] == "se") fade.LoadScene(MAIN_SCENE, FADE_INTERVAL_SEC);
}

}  // namespace mirlo
