/*
 * Runs the page script that the server delivers in node and checks the messages it posts. SetUp
 * saves the script to a scratch file, Run starts the harness on it with the name of a scenario,
 * and the harness prints JSON that the tests compare. Without node the tests are skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "tests/server/support/server_test.h"

namespace {

using nlohmann::json;
using server_testing::ServerTest;
using testing::ElementsAre;

// Runs the served script under the harness with node; absent when node is missing.
class PageBridgeScriptTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so neither a server
        // nor a script file is needed.
        if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
        StartServer();
        auto script = GameGet("static/mirlo_bridge.js");
        ASSERT_TRUE(script);
        std::ofstream(scratch_ / "mirlo_bridge.js") << script->body;
    }

    json Run(const std::string& scenario) {
        const std::string command = "node " + std::string(VELDER_BRIDGE_HARNESS) + " " +
                                    (scratch_ / "mirlo_bridge.js").string() + " " + scenario;
        // The deleter closes the pipe with pclose, also when an exception leaves the function.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string out;
        // fgets hands over at most 4095 characters at a time; longer lines are put together over
        // several turns.
        std::array<char, 4096> buffer{};
        while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
        // Exceptions are turned off, so empty or broken output gives a discarded value, which the
        // tests check before they read any field.
        return json::parse(out, nullptr, false);
    }
};

TEST_F(PageBridgeScriptTest, ReportsThePageAndPostsClicksAndFormsAsPageMessages) {
    const json result = Run("normal");
    ASSERT_FALSE(result.is_discarded());
    // ElementsAre fixes the order as well as the content. Arguments are joined with "_|||_", and
    // the URLs among them are percent-encoded.
    EXPECT_THAT(result["channel"].get<std::vector<std::string>>(),
                ElementsAre("url_cur_|||_index.php%3Fopensocial_viewer_id%3Dd%201%26un%3DAna",
                            "footer_|||_2_|||_1", "footer_|||_3_|||_2", "footer_|||_4_|||_1", "bgm_|||_bgm_main",
                            "purchase_|||_100_gold_coins_|||_pay_1_|||_payment%2Fna_purchase_finish.php", "se",
                            "form_li_|||_a@mirlo.test_|||_pw"));
    EXPECT_EQ(result["sent"], result["channel"]);
}

TEST_F(PageBridgeScriptTest, AFieldHoldingTheSeparatorIsNotPosted) {
    const json result = Run("separator");
    ASSERT_FALSE(result.is_discarded());
    // rfind with position 0 looks only at the start of the text, so 0 would mean that the message
    // begins with "form_li".
    for (const auto& text : result["channel"]) EXPECT_NE(text.get<std::string>().rfind("form_li", 0), 0u);
}

TEST_F(PageBridgeScriptTest, WithoutANativeChannelOnlyTheCommandIsLogged) {
    const json result = Run("no-channel");
    ASSERT_FALSE(result.is_discarded());
    EXPECT_TRUE(result["channel"].empty());
    // The same eight messages as in the normal run are produced, although no channel takes them.
    EXPECT_EQ(result["sent"].size(), 8u);
    // "pw" is the password that the form message carries in the normal run, so it must not appear
    // in the log.
    for (const auto& line : result["logged"]) EXPECT_EQ(line.get<std::string>().find("pw"), std::string::npos);
}

}  // namespace
