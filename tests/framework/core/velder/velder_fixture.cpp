/*
 * Sets up a framework object on a loopback server and drives it frame by frame. The constructor
 * registers good answers for boot and refresh, which a test may replace before it starts the
 * framework. Two waits then run the engine: one is bounded by real time and leaves the manual
 * clock alone, the other moves the clock with each frame.
 */
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {

VelderFixture::VelderFixture() : resources(scratch / "resources", workers), keys(scratch / "keys") {
    settings.serverUrl = server.Url("/tq_mirlo/");
    settings.authBoot = "abc";
    server.Respond("*", kBootPath, TestResponse::Text(200, "token-1"));
    server.Respond("*", kRefreshPath, TestResponse::Text(200, "token-2"));
}

// The framework is released while the engine, server and stores it refers to still exist. The
// force switches are static and would otherwise carry over into the next test.
VelderFixture::~VelderFixture() {
    Velder::Release();
    Velder::ResetAllForceSetting();
    Velder::forceAppUpdated = false;
    server.Stop();
}

VelderFramework::VelderServices VelderFixture::Services() {
    return VelderFramework::VelderServices{engine, http, workers, resources, keys, settings, DataDir(), nullptr, nullptr, {}};
}

Velder& VelderFixture::StartLoggedOn(const std::string& token) {
    server.Respond("*", kBootPath, TestResponse::Text(200, token));
    Velder& velder = Start();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a reference.
    EXPECT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); })) << "the boot never reached Logon";
    return velder;
}

void VelderFixture::Stop() {
    Velder::Release();  // outside a frame the dispatcher's object goes at once
}

// The clock does not move here, so time-outs measured on it cannot run out however long the wait
// takes.
bool VelderFixture::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        engine.RunFrame();
        if (done()) return true;
        std::this_thread::yield();
    }
    return false;
}

bool VelderFixture::RunClockUntil(const std::function<bool()>& done, double seconds, double step) {
    const double until = ClockSeconds() + seconds;
    while (ClockSeconds() < until) {
        engine.RunFrame();
        if (done()) return true;
        // The condition is checked before the clock moves, so done sees the time at which the
        // frame ran.
        clock.AdvanceSeconds(step);
    }
    return done();
}

std::size_t VelderFixture::CountReceived(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server.Received())
        if (request.path == path) ++count;
    return count;
}

}  // namespace velder_testing
