#include "platform/webview/web_origin.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::WebOrigin;

struct OriginCase {
    std::string url;
    std::optional<std::string> origin;  // ToString(), or absent for the opaque origin
};

class WebOriginOf : public ::testing::TestWithParam<OriginCase> {};

TEST_P(WebOriginOf, ReadsSchemeHostAndPort) {
    const auto& c = GetParam();
    const auto origin = WebOrigin::Of(c.url);
    ASSERT_EQ(origin.has_value(), c.origin.has_value()) << c.url;
    if (origin) {
        EXPECT_EQ(origin->ToString(), *c.origin) << c.url;
    }
    EXPECT_EQ(platform::OriginText(c.url), c.origin.value_or("null"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebOriginOf,
    ::testing::Values(OriginCase{"http://127.0.0.1:8080/tq_mirlo/index.php?a=1", "http://127.0.0.1:8080"},
                      OriginCase{"https://game.example/tq_mirlo/", "https://game.example:443"},
                      OriginCase{"http://game.example/", "http://game.example:80"},
                      OriginCase{"http://game.example:80/", "http://game.example:80"},
                      OriginCase{"http://game.example:/", "http://game.example:80"},
                      OriginCase{"HTTP://Game.EXAMPLE:8080", "http://game.example:8080"},
                      OriginCase{"http://game.example?x#y", "http://game.example:80"},
                      OriginCase{"http://game.example#frag", "http://game.example:80"},
                      OriginCase{"http://user:pw@game.example:81/", "http://game.example:81"},
                      // Credentials that look like the trusted host do not make it the host.
                      OriginCase{"http://127.0.0.1:8080@evil.example/", "http://evil.example:80"},
                      // A backslash ends the authority, as in browsers.
                      OriginCase{"http://evil.example\\@127.0.0.1:8080/", "http://evil.example:80"},
                      OriginCase{"http:\\\\evil.example/", "http://evil.example:80"},
                      OriginCase{"http://[::1]:8080/x", "http://[::1]:8080"},
                      OriginCase{"http://[::1]/x", "http://[::1]:80"},
                      OriginCase{"http://127.0.0.1:8080.evil.example/", std::nullopt},
                      OriginCase{"http://127.0.0.1:99999/", std::nullopt},
                      OriginCase{"http://127.0.0.1:8o80/", std::nullopt}, OriginCase{"http://[::1/", std::nullopt},
                      OriginCase{"http://%31%32%37.0.0.1/", std::nullopt}, OriginCase{"http:///path", std::nullopt},
                      OriginCase{"http:/game.example/", std::nullopt}, OriginCase{"//game.example/", std::nullopt},
                      OriginCase{"game.example/tq_mirlo/", std::nullopt}, OriginCase{"about:blank", std::nullopt},
                      OriginCase{"data:text/html,<p>hi</p>", std::nullopt},
                      OriginCase{"file:///tmp/page.html", std::nullopt},
                      OriginCase{"javascript:alert(1)", std::nullopt}, OriginCase{"", std::nullopt}));

TEST(WebOriginEquality, SchemeHostAndPortAllCount) {
    const auto trusted = WebOrigin::Of("http://127.0.0.1:8080/tq_mirlo/");
    ASSERT_TRUE(trusted);
    struct Case {
        const char* url;
        bool same;
    };
    for (const Case& c :
         {Case{"http://127.0.0.1:8080/other/page.php", true}, Case{"http://127.0.0.1:8080", true},
          Case{"https://127.0.0.1:8080/tq_mirlo/", false}, Case{"http://127.0.0.1:8081/tq_mirlo/", false},
          Case{"http://127.0.0.1/tq_mirlo/", false}, Case{"http://localhost:8080/tq_mirlo/", false},
          Case{"http://127.0.0.2:8080/tq_mirlo/", false}}) {
        const auto origin = WebOrigin::Of(c.url);
        ASSERT_TRUE(origin) << c.url;
        EXPECT_EQ(*origin == *trusted, c.same) << c.url;
    }
}

}  // namespace
