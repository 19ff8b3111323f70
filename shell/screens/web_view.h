#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_source.h"
#include "platform/backend/mobile_backend_client.h"
#include "platform/credentials/credential_store.h"
#include "platform/device/device.h"
#include "platform/engine/component.h"
#include "platform/preferences/preference_store.h"
#include "platform/ui/sprite.h"
#include "platform/ui/text_label.h"
#include "platform/webview/native_web_view.h"
#include "shell/account/account_failure.h"
#include "shell/account/account_flows.h"
#include "shell/account/login_info_store.h"
#include "shell/bridge/page_command.h"
#include "shell/purchase/purchase_bridge.h"
#include "shell/purchase/purchase_service.h"
#include "shell/sound/page_sound.h"

namespace mirlo {

// The main screen's scene component, on the scene object "MyWebView" beside
// its native web view.
//
// Model: the game runs as pages of the game server in the web view; pages
// drive the shell only through text messages ("_|||_"-separated fields, field
// 0 the command) and the shell answers only by loading URLs, moving in the
// history, or changing sound and footer. At start the screen opens the log-in
// page and leaves a footer strip of a fifth of the display width. Each message
// is logged and shown (passwords emptied), split, and run when its command
// matches exactly and it has the command's fields; sound, account and
// purchase commands go to their helpers, which borrow this screen's fields.
// Everything runs on the main thread; frame tasks (music fades, purchases)
// run on this component and end with it.
class WebView final : public platform::Component {
public:
    // Borrowed for the screen's life; the application owns them.
    struct Services {
        platform::Device& device;
        platform::PreferenceStore& preferences;
        platform::CredentialStore& credentials;
        platform::MobileBackendClient& backend;
        PurchaseService& purchases;
        // Told of account flows that end on their failure; may be empty.
        AccountFailureListener accountFailed;
    };

    WebView(platform::SceneObject& owner, Services services);

    // ---- fields the scene sets (and the commands change) ----
    platform::TextLabel* DebugText = nullptr;
    std::vector<platform::AudioSource*> _audios;
    std::optional<std::string> AudioNameCur;
    std::optional<std::string> AudioSeNameCur;
    std::optional<std::string> UrlCur;
    std::vector<platform::SpriteRef> _spriteFooterButtonEn;
    std::vector<platform::SpriteRef> _spriteFooterButtonDi;

    static constexpr std::string_view emailAddr = LoginInfoStore::emailAddr;
    static constexpr std::string_view passWord = LoginInfoStore::passWord;

    void Start() override;
    // The page message handler given to the web view.
    void OnPageMessage(const std::string& message);

    platform::AudioSource* GetAudioSource(std::string_view asName) const;
    platform::FrameTask FadeinFadeout(platform::AudioSource* asCur, platform::AudioSource* asNext);
    void SaveLoginInfo(const std::string& emailAddr, const std::optional<std::string>& passWord);
    platform::FrameTask ExecPurchase(std::optional<std::string> productId, std::optional<std::string> viewerId,
                                     std::string paymentId, std::string finishUrl);

    // Loads the game server base URL followed by `path`.
    void LoadPage(const std::string& path);

private:
    void run(PageCommand command, const std::vector<std::string>& fields);
    void footer(const std::string& button, const std::string& state);
    void redraw();
    void urlCur(const std::string& encodedPath);
    void purchase(const std::vector<std::string>& fields);

    std::optional<std::string> m_userName;
    Services services_;
    platform::NativeWebView* webView_ = nullptr;
    LoginInfoStore loginInfo_;
    PageSound sound_;
    AccountFlows accounts_;
    PurchaseBridge purchases_;
};

}  // namespace mirlo
