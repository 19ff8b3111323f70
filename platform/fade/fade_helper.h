#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/component.h"
#include "platform/fade/scene_fade.h"
#include "platform/platform_export.h"

namespace platform {

class Engine;

// The scene fade helper: a component on its own scene object, kept across
// scenes, whose frame task covers the display with a fade and changes the
// scene under it.
//
// LoadScene starts the fade: the cover's opacity (Alpha) rises from 0 to 1
// over the interval, measured on the engine's clock once per frame; when the
// interval has passed the scene is loaded (at the end of that frame, as every
// scene change) and the cover falls back to 0 over the same interval in the
// new scene. An interval of 0 or less (or not a number) loads in the first
// step. While a fade runs, a further request is refused with a warning: the
// first scene asked for is the one shown. Main thread only.
class VELDER_PLATFORM_EXPORT FadeHelper final : public Component, public SceneFade {
public:
    static constexpr std::string_view kObjectName = "Fade";

    enum class Phase { Idle, FadingOut, FadingIn };
    // Reported to the listener at each phase change; `scene` is the target.
    using PhaseListener = std::function<void(Phase phase, const std::string& scene)>;

    explicit FadeHelper(SceneObject& owner) : Component(owner) {}

    // The helper of the engine: found by its object's name, or created on a
    // new object kept across scenes.
    static FadeHelper& Install(Engine& engine);

    void LoadScene(const std::string& scene, double intervalSeconds) override;

    Phase CurrentPhase() const { return phase_; }
    float Alpha() const { return alpha_; }
    const std::optional<std::string>& TargetScene() const { return target_; }
    void SetPhaseListener(PhaseListener listener) { listener_ = std::move(listener); }

private:
    FrameTask fade(std::string scene, double intervalSeconds);
    void enter(Phase phase);

    Phase phase_ = Phase::Idle;
    float alpha_ = 0.0f;
    std::optional<std::string> target_;
    PhaseListener listener_;
};

VELDER_PLATFORM_EXPORT std::string_view ToString(FadeHelper::Phase phase);

}  // namespace platform
