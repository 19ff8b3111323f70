#pragma once

#include "platform/engine/component.h"
#include "platform/fade/scene_fade.h"

namespace mirlo {

// A sample of the fade helper's use that no screen calls: fades to the
// scene "Scene1" in 2 seconds.
class SceneTransitionSample final : public platform::Component {
public:
    SceneTransitionSample(platform::SceneObject& owner, platform::SceneFade& fade) : Component(owner), fade_(&fade) {}

    void GoToScene1();

private:
    platform::SceneFade* fade_;
};

}  // namespace mirlo
