// Game server URLs made from a path: what is joined to the base and what is
// refused because it could name another place.
#include <gtest/gtest.h>

#include "framework/core/config/server_url.h"

namespace {

using VelderFramework::JoinServerUrl;

constexpr const char* kBase = "https://game.example/tq_mirlo/";

TEST(ServerUrl, APathIsJoinedToTheBaseAndAnythingThatCouldLeaveItIsRefused) {
    const struct {
        const char* path;
        std::optional<std::string> expected;
    } cases[] = {
        {"payment/na_purchase_ready.php", "https://game.example/tq_mirlo/payment/na_purchase_ready.php"},
        {"payment/na_purchase_ready.php?opensocial_viewer_id=V&x=../y",
         "https://game.example/tq_mirlo/payment/na_purchase_ready.php?opensocial_viewer_id=V&x=../y"},
        {"index.php#top/../x", "https://game.example/tq_mirlo/index.php#top/../x"},
        {"a..b/c.d.php", "https://game.example/tq_mirlo/a..b/c.d.php"},
        {"mypage/index.php", "https://game.example/tq_mirlo/mypage/index.php"},
        {"", "https://game.example/tq_mirlo/"},
        {"page.php?next=https://elsewhere.example/", "https://game.example/tq_mirlo/page.php?next=https://elsewhere.example/"},
        // Absolute URLs name their own host: never taken for the game server's.
        {"https://elsewhere.example/x.php", std::nullopt},
        {"http://game.example/tq_mirlo/x.php", std::nullopt},
        {"HTTPS://elsewhere.example/", std::nullopt},
        {"//elsewhere.example/x.php", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        // Paths that climb out of the base.
        {"/tq_mirlo/x.php", std::nullopt},
        {"\\elsewhere", std::nullopt},
        {"../admin/x.php", std::nullopt},
        {"payment/../../x.php", std::nullopt},
        {"payment/..", std::nullopt},
        {"./x.php", std::nullopt},
        {"%2e%2e/x.php", std::nullopt},
        {"payment/.%2E/x.php", std::nullopt},
        {"payment\\..\\x.php", std::nullopt},
        {"x.php\r\nHost: elsewhere", std::nullopt},
        {"x\tphp", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinServerUrl(kBase, c.path), c.expected) << c.path;
    }
}

TEST(ServerUrl, ABaseWithoutItsSlashGetsOne) {
    EXPECT_EQ(JoinServerUrl("http://127.0.0.1:8080/tq_mirlo", "index.php"), "http://127.0.0.1:8080/tq_mirlo/index.php");
}

}  // namespace
