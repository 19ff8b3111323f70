#include "platform/webview/webkit/detail/page_bridge_scripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using platform::detail::ScriptStringLiteral;
using testing::HasSubstr;
using testing::Not;

TEST(PageBridgeScriptsTest, TextBecomesAStringLiteralThatCannotEndTheScriptOrTheString) {
    const struct {
        const char* text;
        const char* literal;
    } cases[] = {
        {"", "\"\""},
        {"http://127.0.0.1:8080", "\"http://127.0.0.1:8080\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"'x'", "\"\\u0027x\\u0027\""},
        {"</script><script>", "\"\\u003c/script\\u003e\\u003cscript\\u003e\""},
        {"a&b", "\"a\\u0026b\""},
        {"line\nbreak\r\t", "\"line\\u000abreak\\u000d\\u0009\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // other UTF-8 stays as it is
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptStringLiteral(c.text), c.literal) << c.text;
}

TEST(PageBridgeScriptsTest, TheTrustedOriginIsQuotedIntoTheGuard) {
    const auto trusted = *platform::WebOrigin::Of("http://127.0.0.1:8080/tq_mirlo/");
    const std::string guard = platform::detail::FrameGuardScript(trusted);
    EXPECT_THAT(guard, HasSubstr("new URL(\"http://127.0.0.1:8080\").origin"));
    EXPECT_THAT(guard, HasSubstr("self.origin"));
    EXPECT_THAT(platform::detail::PageChannelScript(), Not(HasSubstr("127.0.0.1")));
}

}  // namespace
