// Page messages through the main screen's handler, as a page of the game
// server (or one that got into the web view) could post them: one message
// per input line, each delivered in its own frame, on the headless shell
// with the in-memory backend and a purchase feature whose purchases succeed
// or fail as the input says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_support.h"
#include "tests/shell/fixture/shell_fixture.h"

namespace {

class FuzzShell final : public shell_testing::ShellFixture {
public:
    FuzzShell() {
        backendService.AddUser("a@b.jp", "pw-Secret-1", "alice");
        OpenMain();
    }
    void TestBody() override {}

    void Run(const std::string_view whole) {
        std::string_view input = whole;
        log.Clear();
        engine.LoadScene("Main");  // a fresh main screen for every input
        Frame();
        purchases.ready = !input.empty() && (input.front() & 1);
        while (!input.empty()) {
            const auto end = input.find('\n');
            Page().PostFromPage(std::string(input.substr(0, end)));
            Frame();
            input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        }
        // Purchases end, music fades run out, backend answers arrive.
        for (std::size_t i = 0; i < purchases.requests.size(); ++i) {
            if (i % 2 == 0) {
                purchases.Succeed(i);
            }
        }
        purchases.requests.clear();
        for (int i = 0; i < 20; ++i) {
            clock.AdvanceSeconds(0.25);
            Frame();
        }
        // The password the backend knows never reaches the log.
        FUZZ_CHECK(AllLog().find("pw-Secret-1") == std::string::npos || whole.find("pw-Secret-1") != whole.npos);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::SilenceLog();
    static FuzzShell shell;
    shell.Run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
