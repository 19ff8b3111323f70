#include "platform/webview/native_web_view.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/webview/headless_web_view.h"
#include "tests/support/log_capture.h"

namespace {

using platform::HeadlessWebView;
using platform::NativeWebView;
using testing_support::LogCapture;

const std::string kServer = "http://127.0.0.1:8080/tq_mirlo/";

struct NativeWebViewTest : ::testing::Test {
    platform::ManualClock clock;
    platform::Engine engine{clock};
    NativeWebView& view =
        engine.CreateObject("MyWebView")
            .AddComponent<NativeWebView>(std::make_unique<HeadlessWebView>(), *platform::WebOrigin::Of(kServer));
    HeadlessWebView& page = *view.BackendAs<HeadlessWebView>();
    std::vector<std::string> received;
    LogCapture log;

    void initAndLoad(const std::string& url) {
        view.Init([this](const std::string& message) { received.push_back(message); });
        view.LoadURL(url);
    }
};

TEST_F(NativeWebViewTest, ForwardsCallsToTheImplementation) {
    view.Init([](const std::string&) {}, {platform::WebViewOptions::Background::Opaque, ""});
    view.LoadURL(kServer + "native_app/na_login.php?opensocial_viewer_id=dev");
    view.SetVisibility(NativeWebView::Visibility::Shown);
    view.SetMargins(0, 0, 0, 216);
    EXPECT_FALSE(view.CanGoBack());
    view.LoadURL(kServer + "index.php");
    EXPECT_TRUE(view.CanGoBack());
    view.GoBack();
    EXPECT_EQ(page.CurrentUrl(), kServer + "native_app/na_login.php?opensocial_viewer_id=dev");
    view.GoForward();
    EXPECT_EQ(page.CurrentUrl(), kServer + "index.php");
    EXPECT_EQ(page.CurrentMargins(), (platform::WebViewMargins{0, 0, 0, 216}));
    EXPECT_EQ(page.CurrentVisibility(), NativeWebView::Visibility::Shown);
}

TEST_F(NativeWebViewTest, MessagesArriveInTheFrameLoopInPostingOrder) {
    initAndLoad(kServer + "index.php");
    page.PostFromPage("bgm_|||_a");
    page.PostFromPage("se");
    page.PostFromPage("");
    EXPECT_TRUE(received.empty()) << "a post is never delivered inside the page's call";
    engine.RunFrame();
    EXPECT_EQ(received, (std::vector<std::string>{"bgm_|||_a", "se", ""}));
    engine.RunFrame();
    EXPECT_EQ(received.size(), 3u) << "each message is delivered once";
}

TEST_F(NativeWebViewTest, OneAtATimeAndPostsDuringDeliveryWaitForTheNextFrame) {
    int depth = 0;
    int deepest = 0;
    view.Init([&](const std::string& message) {
        ++depth;
        deepest = std::max(deepest, depth);
        received.push_back(message);
        if (message == "first") page.PostFromPage("answer");
        --depth;
    });
    view.LoadURL(kServer + "index.php");
    page.PostFromPage("first");
    page.PostFromPage("second");
    engine.RunFrame();
    EXPECT_EQ(received, (std::vector<std::string>{"first", "second"}));
    engine.RunFrame();
    EXPECT_EQ(received, (std::vector<std::string>{"first", "second", "answer"}));
    EXPECT_EQ(deepest, 1);
}

TEST_F(NativeWebViewTest, PagesOfAnotherOriginAreNotHeard) {
    initAndLoad(kServer + "index.php");
    struct Case {
        const char* pageUrl;
        bool heard;
    };
    for (const Case& c :
         {Case{"http://127.0.0.1:8080/tq_mirlo/mypage/index.php", true}, Case{"http://127.0.0.1:8080/elsewhere/", true},
          Case{"http://127.0.0.1:8081/tq_mirlo/", false}, Case{"https://127.0.0.1:8080/tq_mirlo/", false},
          Case{"http://localhost:8080/tq_mirlo/", false}, Case{"http://127.0.0.1:8080@evil.example/tq_mirlo/", false},
          Case{"about:blank", false}, Case{"", false}}) {
        received.clear();
        page.NavigateByPage(c.pageUrl);
        page.PostFromPage("form_li_|||_a@b.c_|||_secret-pass");
        engine.RunFrame();
        EXPECT_EQ(received.size(), c.heard ? 1u : 0u) << c.pageUrl;
    }
    EXPECT_TRUE(log.Contains("NativeWebView: page message dropped, untrusted origin http://127.0.0.1:8081"));
    EXPECT_TRUE(log.Contains("NativeWebView: page message dropped, untrusted origin https://127.0.0.1:8080"));
    EXPECT_TRUE(log.Contains("NativeWebView: page message dropped, untrusted origin http://evil.example:80"));
    EXPECT_TRUE(log.Contains("NativeWebView: page message dropped, untrusted origin null"));
    EXPECT_FALSE(log.ContainsSubstring("secret-pass")) << "a dropped message's content is never logged";
}

// A frame of the page posts as the page only with the page's own origin and
// no sandbox; a sandboxed frame is opaque ("null") whatever its URL.
TEST_F(NativeWebViewTest, OnlyFramesWithThePagesOriginAndNoSandboxPostAsThePage) {
    struct Case {
        const char* name;
        std::string page;
        platform::PageFrame frame;
        bool delivered;
        std::string refusal;  // the log line when refused
    };
    const std::string refused = "HeadlessWebView: page message refused, from a frame of origin ";
    const std::vector<Case> cases = {
        {"frame of the page's origin", kServer + "index.php", {kServer + "frame.php", false}, true, ""},
        {"srcdoc frame", kServer + "index.php", {"about:srcdoc", false}, true, ""},
        {"blank frame", kServer + "index.php", {"about:blank", false}, true, ""},
        {"sandboxed srcdoc frame", kServer + "index.php", {"about:srcdoc", true}, false, refused + "null"},
        {"sandboxed frame of a game URL", kServer + "index.php", {kServer + "frame.php", true}, false,
         refused + "null"},
        {"frame of another origin", kServer + "index.php", {"http://evil.example/f", false}, false,
         refused + "http://evil.example:80"},
        {"frame of the game's host on another scheme", kServer + "index.php", {"https://127.0.0.1:8080/f", false},
         false, refused + "https://127.0.0.1:8080"},
        {"game frame in a page of another origin", "http://evil.example/", {kServer + "frame.php", false}, false,
         refused + "http://127.0.0.1:8080"},
    };
    view.Init([this](const std::string& message) { received.push_back(message); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        log.Clear();
        view.LoadURL(c.page);
        page.PostFromFrame(c.frame, "purchase_|||_p_|||_pay_|||_done.php");
        engine.RunFrame();
        if (c.delivered) {
            EXPECT_EQ(received, std::vector<std::string>{"purchase_|||_p_|||_pay_|||_done.php"});
            EXPECT_FALSE(log.ContainsSubstring("refused"));
        } else {
            EXPECT_TRUE(received.empty());
            EXPECT_TRUE(log.Contains(c.refusal)) << testing::PrintToString(log.Texts(platform::LogLevel::Warning));
            EXPECT_FALSE(log.ContainsSubstring("purchase")) << "the origin only, never the content";
        }
    }
}

TEST_F(NativeWebViewTest, TheOriginIsThatOfThePageWhenItPosted) {
    initAndLoad("http://evil.example/");
    page.PostFromPage("from evil");
    page.NavigateByPage(kServer + "index.php");
    page.PostFromPage("from game");
    engine.RunFrame();
    EXPECT_EQ(received, std::vector<std::string>{"from game"});

    received.clear();
    page.NavigateByPage("http://evil.example/");
    page.GoBack();
    page.PostFromPage("game page again, reached by going back");
    engine.RunFrame();
    EXPECT_EQ(received, std::vector<std::string>{"game page again, reached by going back"});
}

TEST_F(NativeWebViewTest, WithoutACallbackMessagesAreDropped) {
    view.LoadURL(kServer + "index.php");
    page.PostFromPage("early");
    engine.RunFrame();
    EXPECT_TRUE(log.Contains("NativeWebView: page message dropped, no message callback"));
    view.Init([this](const std::string& message) { received.push_back(message); });
    page.PostFromPage("late");
    engine.RunFrame();
    EXPECT_EQ(received, std::vector<std::string>{"late"});
}

TEST_F(NativeWebViewTest, AHandlerMayReplaceItselfWhileRunning) {
    std::vector<std::string> second;
    view.Init([&](const std::string& message) {
        received.push_back(message);
        view.Init([&](const std::string& next) { second.push_back(next); });
    });
    view.LoadURL(kServer + "index.php");
    page.PostFromPage("a");
    page.PostFromPage("b");
    engine.RunFrame();
    EXPECT_EQ(received, std::vector<std::string>{"a"});
    EXPECT_EQ(second, std::vector<std::string>{"b"});
}

TEST_F(NativeWebViewTest, PostsFromOtherThreadsReachTheMainThreadInEachThreadsOrder) {
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> deliveredOn;
    view.Init([&](const std::string& message) {
        received.push_back(message);
        deliveredOn.push_back(std::this_thread::get_id());
    });
    view.LoadURL(kServer + "index.php");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) page.PostFromPage(std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    engine.RunFrame();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& message : received) {
        const int t = std::stoi(message.substr(0, message.find(':')));
        const int i = std::stoi(message.substr(message.find(':') + 1));
        EXPECT_EQ(i, next[t]++) << message;
    }
    for (const auto& id : deliveredOn) EXPECT_EQ(id, mainThread);
}

// An implementation whose page outlives the component, as a page thread may.
class OutlivingPage final : public platform::WebViewBackend {
public:
    explicit OutlivingPage(PostSink& keep) : keep_(&keep) {}
    void Attach(PostSink sink) override { *keep_ = std::move(sink); }
    void Configure(const platform::WebViewOptions&) override {}
    void Load(const std::string&) override {}
    void SetVisibility(Visibility) override {}
    void SetMargins(const platform::WebViewMargins&) override {}
    void GoBack() override {}
    void GoForward() override {}
    bool CanGoBack() const override { return false; }

private:
    PostSink* keep_;
};

TEST(NativeWebViewLifetime, APostAfterTheViewIsGoneIsHarmless) {
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::WebViewBackend::PostSink sink;
    auto& object = engine.CreateObject("MyWebView");
    object.AddComponent<NativeWebView>(std::make_unique<OutlivingPage>(sink), *platform::WebOrigin::Of(kServer));
    engine.Destroy(object);
    ASSERT_EQ(engine.FindObject("MyWebView"), nullptr);
    ASSERT_TRUE(sink);
    sink(kServer, "late message");
    engine.RunFrame();
}

}  // namespace
