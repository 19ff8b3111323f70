#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_source.h"
#include "platform/backend/mobile_backend_client.h"
#include "platform/credentials/credential_store.h"
#include "platform/device/device.h"
#include "platform/engine/engine.h"
#include "platform/fade/scene_fade.h"
#include "platform/preferences/preference_store.h"
#include "platform/webview/native_web_view.h"
#include "platform/webview/web_view_backend.h"
#include "shell/account/account_failure.h"
#include "shell/purchase/purchase_service.h"
#include "shell/scenes/scene_values.h"

namespace mirlo {

// The scenes of the shell as the engine builds them by name.
//
// "Top": the object "MyWebViewTop" with a native web view and WebViewTop.
// "Main": "MyWebView" with a native web view and WebView, the footer objects
// "FooterButton1".."FooterButton5" (an image each) and "Footer" (the
// FooterButtonHandler), one object per audio source, and "DebugText" (a text
// label) when the scene wires one. Web views trust only the origin of
// CO.SERVER_URL. The platform decides what a web view and an audio source
// are (headless and recording ones for tests and the headless driver).
class ShellScenes {
public:
    static constexpr const char* TOP_SCENE = "Top";
    static constexpr const char* MAIN_SCENE = "Main";
    static constexpr const char* TOP_WEB_VIEW_OBJECT = "MyWebViewTop";
    static constexpr const char* MAIN_WEB_VIEW_OBJECT = "MyWebView";
    static constexpr const char* FOOTER_OBJECT = "Footer";
    static constexpr const char* DEBUG_TEXT_OBJECT = "DebugText";

    // Borrowed for as long as the engine may build the scenes.
    struct Services {
        platform::Device& device;
        platform::PreferenceStore& preferences;
        platform::CredentialStore& credentials;
        platform::MobileBackendClient& backend;
        platform::SceneFade& fade;
        PurchaseService& purchases;
        std::function<std::unique_ptr<platform::WebViewBackend>()> makeWebViewBackend;
        std::function<platform::AudioSource&(platform::SceneObject& object, std::optional<platform::AudioClip> clip,
                                             float volume)>
            addAudioSource;
        // Called after a scene's objects exist, before any of them starts.
        std::function<void(platform::Engine& engine, const std::string& scene)> onSceneBuilt;
        // Told of account flows that end on their failure; may be empty.
        AccountFailureListener accountFailed;
    };

    static void Register(platform::Engine& engine, Services services, SceneValues values);

    // The web view of whichever screen is shown, if any.
    static platform::NativeWebView* CurrentWebView(const platform::Engine& engine);

private:
    static void buildTop(platform::Engine& engine, const Services& services);
    static void buildMain(platform::Engine& engine, const Services& services, const SceneValues& values);
    static platform::NativeWebView* addWebView(platform::SceneObject& object, const Services& services);
};

}  // namespace mirlo
