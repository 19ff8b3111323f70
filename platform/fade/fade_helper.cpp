/*
 * Covers the display, changes the scene and uncovers it again in one coroutine that suspends once
 * per frame. LoadScene records the target and starts that task. Opacity comes from elapsed clock
 * time, not a frame count, so the frame rate does not set the duration.
 */
#include "platform/fade/fade_helper.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"
#include "platform/log/log.h"

namespace platform {

namespace {

// Share of the interval that has passed since `start`, from 0 to 1.
float progress(const Clock& clock, Ticks start, double intervalSeconds) {
    const double elapsed = TicksToSeconds(clock.UtcNow() - start);
    // With an interval of 2, 0.5 seconds give 0.25; a clock set back gives 0. The interval must
    // not be 0, which fade ensures by its timed check.
    return static_cast<float>(std::clamp(elapsed / intervalSeconds, 0.0, 1.0));
}

}  // namespace

FadeHelper& FadeHelper::Install(Engine& engine) {
    SceneObject& object = engine.FindOrCreateObject(std::string(kObjectName));
    engine.KeepAcrossScenes(object);
    if (auto* existing = object.GetComponent<FadeHelper>()) return *existing;
    return object.AddComponent<FadeHelper>();
}

void FadeHelper::LoadScene(const std::string& scene, double intervalSeconds) {
    if (phase_ != Phase::Idle) {
        Log::Warning("FadeHelper: fade to " + target_.value_or("") + " still running; request for " + scene +
                     " refused");
        return;
    }
    target_ = scene;
    StartFrameTask(fade(scene, intervalSeconds));
}

void FadeHelper::enter(Phase phase) {
    phase_ = phase;
    // The target is kept after the fade, so the report of Idle still names it.
    if (listener_) listener_(phase, target_.value_or(""));
}

// The scene name is taken by value because the coroutine can outlive the caller's string.
FrameTask FadeHelper::fade(std::string scene, double intervalSeconds) {
    const Clock& clock = Owner().GetEngine().GetClock();
    const bool timed = std::isfinite(intervalSeconds) && intervalSeconds > 0;
    enter(Phase::FadingOut);
    if (timed) {
        const Ticks start = clock.UtcNow();
        for (;;) {
            alpha_ = progress(clock, start, intervalSeconds);
            if (alpha_ >= 1.0f) break;
            co_yield NextFrame{};
        }
    }
    alpha_ = 1.0f;
    if (!Owner().GetEngine().LoadScene(scene)) {
        // A failed load drops the cover at once, with no fade back.
        alpha_ = 0.0f;
        enter(Phase::Idle);
        co_return;
    }
    enter(Phase::FadingIn);
    co_yield NextFrame{};  // the new scene is built at the end of this frame
    if (timed) {
        // Read afresh after the yield, so time spent building the scene does not shorten the fade.
        const Ticks start = clock.UtcNow();
        for (;;) {
            const float done = progress(clock, start, intervalSeconds);
            alpha_ = 1.0f - done;
            if (done >= 1.0f) break;
            co_yield NextFrame{};
        }
    }
    alpha_ = 0.0f;
    enter(Phase::Idle);
}

std::string_view ToString(FadeHelper::Phase phase) {
    switch (phase) {
    case FadeHelper::Phase::Idle: return "idle";
    case FadeHelper::Phase::FadingOut: return "fading-out";
    case FadeHelper::Phase::FadingIn: return "fading-in";
    }
    return "unknown";
}

}  // namespace platform
