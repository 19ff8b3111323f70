#include "platform/webview/webkit/detail/navigation_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/webview/webkit/detail/error_page.h"

namespace {

using platform::detail::MayNavigate;
using testing::HasSubstr;
using testing::Not;

TEST(NavigationRuleTest, OnlyTheTrustedOriginAndThePagesOwnEmptyDocumentsMayBeShown) {
    const auto trusted = *platform::WebOrigin::Of("http://127.0.0.1:8080/tq_mirlo/");
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8080/tq_mirlo/index.php?x=1", true},
        {"HTTP://127.0.0.1:8080/other/path", true},  // same origin, any path
        {"about:blank", true},
        {"about:srcdoc", true},
        {"http://127.0.0.1:8081/tq_mirlo/", false},   // another port
        {"https://127.0.0.1:8080/tq_mirlo/", false},  // another scheme
        {"http://localhost:8080/tq_mirlo/", false},   // another host name for the same machine
        {"http://127.0.0.1:8080@evil.example/", false},
        {"data:text/html,<script>1</script>", false},
        {"blob:http://127.0.0.1:8080/0b6e", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"about:config", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MayNavigate(c.url, trusted), c.allowed) << c.url;
}

TEST(ErrorPageTest, TheFailedAddressAndReasonAreTextAndTheRetryLinksBack) {
    const std::string html =
        platform::detail::ErrorPageHtml("http://127.0.0.1:8080/a?x=\"><script>alert(1)</script>&y=1", "<b>refused</b>");
    EXPECT_THAT(html, HasSubstr("href=\"http://127.0.0.1:8080/a?x=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;y=1\""));
    EXPECT_THAT(html, HasSubstr("&lt;b&gt;refused&lt;/b&gt;"));
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    EXPECT_THAT(html, HasSubstr("id=\"retry\""));
}

}  // namespace
