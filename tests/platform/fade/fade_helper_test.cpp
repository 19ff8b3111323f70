// The scene fade helper on the manual clock.
#include <cmath>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/fade/fade_helper.h"
#include "tests/support/log_capture.h"

namespace {

using platform::FadeHelper;
using Phase = FadeHelper::Phase;

// Every scene builder counts its runs, and the phase listener writes down each change with its
// scene name, so the tests can check how often a scene was built as well as the order of phases.
// The clock stands before the engine because the engine is constructed with it.
struct FadeTest : ::testing::Test {
    FadeTest() {
        for (const char* scene : {"Top", "Main", "Other"})
            engine.RegisterScene(scene, [this, scene](platform::Engine& e) {
                e.CreateObject(std::string(scene) + "Object");
                ++built[scene];
            });
        engine.LoadScene("Top");
        fade.SetPhaseListener([this](Phase phase, const std::string& scene) {
            phases.push_back(std::string(platform::ToString(phase)) + " " + scene);
        });
    }
    void Step(double seconds) {
        // The clock moves first so that the frame sees the full step.
        clock.AdvanceSeconds(seconds);
        engine.RunFrame();
    }

    testing_support::LogCapture log;
    platform::ManualClock clock;
    platform::Engine engine{clock};
    std::map<std::string, int> built;
    FadeHelper& fade = FadeHelper::Install(engine);
    std::vector<std::string> phases;
};

TEST_F(FadeTest, LoadsTheSceneOnceTheIntervalHasPassedAndFadesBackIn) {
    fade.LoadScene("Main", 1.0);
    EXPECT_EQ(fade.Alpha(), 0.0f);
    Step(0.5);
    EXPECT_FLOAT_EQ(fade.Alpha(), 0.5f);
    // 0.99 of 1.0 seconds have passed, so the old scene must still be active; the next 0.01
    // completes the interval.
    Step(0.49);
    EXPECT_EQ(engine.ActiveScene(), "Top");
    Step(0.01);
    EXPECT_EQ(engine.ActiveScene(), "Main");
    EXPECT_EQ(fade.Alpha(), 1.0f);
    EXPECT_TRUE(engine.FindObject("Fade")) << "the helper survives its scene change";
    Step(0.25);
    Step(0.25);
    // Two quarter-second steps lower the alpha by a single quarter. At one unit per second, one of
    // the two steps after the scene change does not count towards the fade.
    EXPECT_NEAR(fade.Alpha(), 0.75f, 1e-6);
    Step(1.0);
    EXPECT_EQ(fade.Alpha(), 0.0f);
    EXPECT_EQ(fade.CurrentPhase(), Phase::Idle);
    EXPECT_EQ(built["Main"], 1);
    EXPECT_EQ(phases, (std::vector<std::string>{"fading-out Main", "fading-in Main", "idle Main"}));
}

TEST_F(FadeTest, ASecondRequestDuringAFadeIsRefused) {
    fade.LoadScene("Main", 1.0);
    Step(0.5);
    fade.LoadScene("Other", 1.0);
    EXPECT_TRUE(log.ContainsSubstring("request for Other refused"));
    // Three more seconds cover the rest of the fade out and the whole fade in, so the helper is
    // idle again afterwards.
    for (int i = 0; i < 6; ++i) Step(0.5);
    EXPECT_EQ(engine.ActiveScene(), "Main");
    // The subscript inserts a zero for a scene that was never built, so a missing entry reads as
    // no builds.
    EXPECT_EQ(built["Other"], 0);
    fade.LoadScene("Other", 1.0);  // idle again: accepted
    Step(1.0);
    EXPECT_EQ(engine.ActiveScene(), "Other");
}

TEST_F(FadeTest, NoIntervalLoadsInTheFrameOfTheRequest) {
    // NaN belongs here because every ordered comparison with it is false, so a plain test for an
    // interval of zero or less would let it through.
    for (double interval : {0.0, -1.0, std::nan("")}) {
        // Switches the target on each round, giving Main, Top, Main, so that every interval has to
        // cause a real scene change.
        fade.LoadScene(engine.ActiveScene() == "Main" ? "Top" : "Main", interval);
        const std::string target = *fade.TargetScene();
        // No frame has run since the request, so the scene was loaded inside the call itself.
        EXPECT_EQ(engine.ActiveScene(), target) << interval;
        engine.RunFrame();
        EXPECT_EQ(fade.CurrentPhase(), Phase::Idle);
    }
}

TEST_F(FadeTest, AnUnknownSceneEndsTheFade) {
    fade.LoadScene("Nowhere", 0.1);
    Step(0.2);
    EXPECT_EQ(engine.ActiveScene(), "Top");
    EXPECT_EQ(fade.CurrentPhase(), Phase::Idle);
    EXPECT_EQ(fade.Alpha(), 0.0f);
    // A failed load must not leave the helper busy, or this request would be refused.
    fade.LoadScene("Main", 0.1);
    Step(0.2);
    EXPECT_EQ(engine.ActiveScene(), "Main");
}

TEST_F(FadeTest, InstallFindsTheSameHelper) {
    EXPECT_EQ(&FadeHelper::Install(engine), &fade);
}

}  // namespace
