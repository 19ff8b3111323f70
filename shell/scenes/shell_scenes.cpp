#include "shell/scenes/shell_scenes.h"

#include "platform/log/log.h"
#include "platform/ui/image.h"
#include "platform/ui/sprite.h"
#include "platform/ui/text_label.h"
#include "platform/webview/web_origin.h"
#include "shell/constants/co.h"
#include "shell/footer/footer_button_handler.h"
#include "shell/screens/web_view.h"
#include "shell/screens/web_view_top.h"

namespace mirlo {

namespace {

// An absent name becomes a null entry instead of being dropped, so index N still means button N.
std::vector<platform::SpriteRef> makeSprites(const std::vector<std::optional<std::string>>& names) {
    std::vector<platform::SpriteRef> sprites;
    for (const auto& name : names) sprites.push_back(name ? platform::Sprite::Create(*name) : nullptr);
    return sprites;
}

// An index past the end gives null, so a short sprite list leaves the button's image without a
// sprite.
platform::SpriteRef at(const std::vector<platform::SpriteRef>& sprites, std::size_t index) {
    return index < sprites.size() ? sprites[index] : nullptr;
}

}  // namespace

void ShellScenes::Register(platform::Engine& engine, Services services, SceneValues values) {
    // The builders outlive this call, so they own the services and values through shared pointers.
    // The services hold references, and the objects behind those must live as long as the engine
    // can build a scene.
    auto shared = std::make_shared<const Services>(std::move(services));
    auto sceneValues = std::make_shared<const SceneValues>(std::move(values));
    engine.RegisterScene(TOP_SCENE, [shared](platform::Engine& e) {
        buildTop(e, *shared);
        if (shared->onSceneBuilt) shared->onSceneBuilt(e, TOP_SCENE);
    });
    engine.RegisterScene(MAIN_SCENE, [shared, sceneValues](platform::Engine& e) {
        buildMain(e, *shared, *sceneValues);
        if (shared->onSceneBuilt) shared->onSceneBuilt(e, MAIN_SCENE);
    });
}

platform::NativeWebView* ShellScenes::CurrentWebView(const platform::Engine& engine) {
    // The main screen's object is tried first; an object without a web view falls through to the
    // next name.
    for (const char* name : {MAIN_WEB_VIEW_OBJECT, TOP_WEB_VIEW_OBJECT})
        if (auto* object = engine.FindObject(name))
            if (auto* webView = object->GetComponent<platform::NativeWebView>()) return webView;
    return nullptr;
}

platform::NativeWebView* ShellScenes::addWebView(platform::SceneObject& object, const Services& services) {
    // The URL is read when the scene is built, so the deployment must be set before then.
    auto origin = platform::WebOrigin::Of(Const::CO::SERVER_URL);
    if (!origin) {
        platform::Log::Error("ShellScenes: the game server URL has no origin: " + Const::CO::SERVER_URL);
        // Building goes on without a web view; the screen object then exists but has none to open.
        return nullptr;
    }
    return &object.AddComponent<platform::NativeWebView>(services.makeWebViewBackend(), std::move(*origin));
}

void ShellScenes::buildTop(platform::Engine& engine, const Services& services) {
    auto& object = engine.CreateObject(TOP_WEB_VIEW_OBJECT);
    // The web view goes on the same object as the screen, because the screen looks for it there
    // when it starts.
    addWebView(object, services);
    object.AddComponent<WebViewTop>(services.device, services.fade);
}

void ShellScenes::buildMain(platform::Engine& engine, const Services& services, const SceneValues& values) {
    auto& object = engine.CreateObject(MAIN_WEB_VIEW_OBJECT);
    addWebView(object, services);
    auto& screen = object.AddComponent<WebView>(WebView::Services{services.device, services.preferences,
                                                                  services.credentials, services.backend,
                                                                  services.purchases, services.accountFailed});
    for (const auto& audio : values.audios) {
        auto& audioObject = engine.CreateObject(audio.object);
        std::optional<platform::AudioClip> clip;
        if (audio.clip) clip = platform::AudioClip{*audio.clip};
        screen._audios.push_back(&services.addAudioSource(audioObject, std::move(clip), audio.volume));
    }
    screen.AudioNameCur = values.audioNameCur;
    screen.AudioSeNameCur = values.audioSeNameCur;
    screen._spriteFooterButtonEn = makeSprites(values.spriteFooterButtonEn);
    screen._spriteFooterButtonDi = makeSprites(values.spriteFooterButtonDi);
    for (std::size_t n = 1; n <= 5; ++n) {
        const bool enabled = values.footerStart[n] == SceneValues::ButtonLook::Enabled;
        engine.CreateObject("FooterButton" + std::to_string(n))
            .AddComponent<platform::Image>(at(enabled ? screen._spriteFooterButtonEn : screen._spriteFooterButtonDi, n));
    }
    engine.CreateObject(FOOTER_OBJECT).AddComponent<FooterButtonHandler>(services.device);
    if (values.debugLabel) screen.DebugText = &engine.CreateObject(DEBUG_TEXT_OBJECT).AddComponent<platform::TextLabel>();
}

}  // namespace mirlo
