#pragma once

#include <string>

#include "platform/device/device.h"
#include "platform/engine/component.h"
#include "platform/fade/scene_fade.h"

namespace mirlo {

// The top screen's scene component, beside its native web view: shows the
// game server's top page over the whole display until the page sends "se",
// then fades to the scene "Main". It keeps no state: its message handler
// uses nothing of the screen but the fade helper.
class WebViewTop final : public platform::Component {
public:
    static constexpr const char* MAIN_SCENE = "Main";
    static constexpr double FADE_INTERVAL_SEC = 1.0;

    WebViewTop(platform::SceneObject& owner, platform::Device& device, platform::SceneFade& fade)
        : Component(owner), device_(&device), fade_(&fade) {}

    void Start() override;
    // The top screen's one page message handler.
    static void OnPageMessage(platform::SceneFade& fade, const std::string& message);

private:
    platform::Device* device_;
    platform::SceneFade* fade_;
};

}  // namespace mirlo
