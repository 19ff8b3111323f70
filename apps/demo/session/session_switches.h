#pragma once

namespace mirlo_demo {

// Steps of the scripted session that need pieces still being finished, each
// behind its own switch. Off, the demo leaves the step out (and says so) and
// the end-to-end checks that need it are skipped with the reason; on, the
// step runs in full. The demo's command line can turn each one either way.
struct SessionSwitches {
    // A purchase through the framework's purchase feature and the local
    // in-app purchase store: ticket, store, receipt, grant, confirmation.
    static constexpr bool kPurchaseThroughStore = true;
    // The log-in on the game server's own mobile backend (the shell's REST
    // backend client) instead of the driver's in-memory backend.
    static constexpr bool kLogInOnServerBackend = true;
};

}  // namespace mirlo_demo
