#include "shell/screens/web_view.h"

#include <cstdint>

#include "platform/log/log.h"
#include "shell/bridge/loggable_message.h"
#include "shell/bridge/page_message.h"
#include "shell/bridge/uri_unescape.h"
#include "shell/constants/co.h"
#include "shell/screens/screen_start.h"
#include "shell/sound/audio_lookup.h"
#include "shell/sound/fadein_fadeout.h"

namespace mirlo {

using platform::Log;

WebView::WebView(platform::SceneObject& owner, Services services)
    : Component(owner),
      services_(services),
      loginInfo_(services.preferences, services.credentials),
      sound_(_audios, AudioNameCur, AudioSeNameCur, [this](platform::FrameTask task) { StartFrameTask(std::move(task)); }),
      accounts_(services.backend, services.preferences,
                AccountFlows::Screen{
                    [this](const std::string& path) { LoadPage(path); },
                    [this](const std::string& mail, const std::optional<std::string>& password) {
                        SaveLoginInfo(mail, password);
                    },
                    [purchases = &services.purchases](const std::optional<std::string>& viewerId) {
                        purchases->SetViewerId(viewerId);
                    },
                    &m_userName, services.accountFailed}),
      purchases_(services.purchases, Const::CO::SERVER_URL, [this](const std::string& url) {
          if (webView_) webView_->LoadURL(url);
      }) {}

void WebView::Start() {
    // The result must be in webView_ before LoadPage is called, because LoadPage skips its work
    // while that pointer is null.
    webView_ = OpenScreenWebView(Owner(), "WebView", [this](const std::string& message) { OnPageMessage(message); });
    if (!webView_) return;
    LoadPage(WithViewerId("native_app/na_login.php?opensocial_viewer_id=", services_.device.UniqueIdentifier()));
    webView_->SetVisibility(platform::NativeWebView::Visibility::Shown);
    // A fifth of the display width stays free below the page for the footer;
    // widened first so that no width can overflow.
    const std::int64_t width = services_.device.DisplayResolution().width;
    // Multiplying before dividing keeps the precision: a width of 1080 gives 103680 / 480 = 216,
    // while 1080 / 480 * 96 would give 192.
    webView_->SetMargins(0, 0, 0, static_cast<int>(width * 96 / 480));
}

// The path is appended as it stands, so callers must pass it with any query already encoded.
void WebView::LoadPage(const std::string& path) {
    if (webView_) webView_->LoadURL(Const::CO::SERVER_URL + path);
}

void WebView::OnPageMessage(const std::string& message) {
    // Logs and the label get a copy without the password; the command the original.
    const std::string shown = LoggableMessage(message);
    Log::Info("Call from Web view : " + shown);
    if (DebugText) DebugText->SetText(shown);
    const auto fields = PageMessage::Split(message);
    Log::Info("arr : " + PageMessage::Join(PageMessage::Split(shown), ","));

    const auto command = FindPageCommand(fields[0]);
    // This check is what lets run index the fields without testing them. The count includes the
    // command itself: a command that reads f[3] needs a minimum of 4.
    if (!command || fields.size() < MinimumFields(*command)) return;
    run(*command, fields);
}

// A new case that reads a further field needs its minimum raised in MinimumFields as well.
void WebView::run(PageCommand command, const std::vector<std::string>& f) {
    switch (command) {
    case PageCommand::Footer: return footer(f[1], f[2]);
    case PageCommand::HistoryBack:
        if (webView_) webView_->GoBack();
        return;
    case PageCommand::Redraw: return redraw();
    case PageCommand::UrlCur: return urlCur(f[1]);
    case PageCommand::Bgm: return sound_.Bgm(f[1]);
    case PageCommand::Se: return sound_.Se();
    case PageCommand::SetSound: return sound_.SetSound(f[1], f[2]);
    case PageCommand::Purchase: return purchase(f);
    case PageCommand::FormLi: return accounts_.LogIn(f[1], f[2]);
    case PageCommand::FormLo: return accounts_.LogOut();
    case PageCommand::FormSu: return accounts_.SignUp(f[1], f[2]);
    case PageCommand::FormPwd: return accounts_.ResetPassword(f[1]);
    case PageCommand::FormMadr: return accounts_.ChangeMailAddress(f[1], f[2], f[3]);
    }
}

void WebView::redraw() {
    const auto viewerId = services_.device.UniqueIdentifier();
    // Without a device identifier the page stays as it is.
    if (!viewerId) return;
    LoadPage("index.php?opensocial_viewer_id=" + *viewerId);
}

void WebView::urlCur(const std::string& encodedPath) {
    std::string path = UnescapeUri(encodedPath);
    // An unset UrlCur differs from every string, so the first path is stored even when it is
    // empty.
    if (UrlCur != path) UrlCur = std::move(path);
    Log::Info(encodedPath);
    Log::Info("UrlCur=" + UrlCur.value_or(""));
}

void WebView::purchase(const std::vector<std::string>& f) {
    // Only the finish URL is unescaped; the product and payment ids are passed on as the page sent
    // them.
    StartFrameTask(ExecPurchase(f[1], services_.device.UniqueIdentifier(), f[2], UnescapeUri(f[3])));
}

platform::AudioSource* WebView::GetAudioSource(std::string_view asName) const { return FindAudioSource(_audios, asName); }

platform::FrameTask WebView::FadeinFadeout(platform::AudioSource* asCur, platform::AudioSource* asNext) {
    // The namespace prefix is needed: an unqualified call would find this method first and
    // recurse.
    return mirlo::FadeinFadeout(asCur, asNext);
}

void WebView::SaveLoginInfo(const std::string& mailAddress, const std::optional<std::string>& password) {
    loginInfo_.SaveLoginInfo(mailAddress, password);
}

platform::FrameTask WebView::ExecPurchase(std::optional<std::string> productId, std::optional<std::string> viewerId,
                                          std::string paymentId, std::string finishUrl) {
    return purchases_.ExecPurchase(std::move(productId), std::move(viewerId), std::move(paymentId),
                                   std::move(finishUrl));
}

}  // namespace mirlo
