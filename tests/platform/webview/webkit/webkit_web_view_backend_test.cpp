// The WebKitGTK web view in a real window: page messages through the page's
// own handler, the origin rules of the navigation policy, the error page and
// the recovery of a web process that died.
#include "platform/webview/webkit/webkit_web_view_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <mutex>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "platform/clock/manual_clock.h"
#include "platform/desktop/desktop_window.h"
#include "tests/platform/webview/webkit/webkit_test_window.h"
#include "tests/support/display/virtual_display.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_http_server.h"

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing_support::TestHttpServer;
using testing_support::TestResponse;

const std::string kPost = "function post(t) { window.webkit.messageHandlers.mirlo.postMessage(t); }\n";

TestResponse Html(const std::string& body) {
    return TestResponse::Text(200, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body +
                                       "</body></html>",
                              {{"Content-Type", "text/html; charset=utf-8"}});
}

TestResponse Posting(const std::string& script, const std::string& body = "") {
    return Html(body + "<script>" + kPost + script + "</script>");
}

struct Post {
    std::string url;
    std::string message;
};

class WebKitWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& environment = webkit_tests::WebKitTestEnvironment::Get();
        // Not skipped: a test that cannot run in a real engine must say so by failing.
        ASSERT_TRUE(environment.Ready()) << "WebKitGTK cannot run here: " << environment.Problem();
        window_ = std::make_unique<platform::DesktopWindow>("webkit test", platform::DesktopWindow::Size{360, 640});
        Make(3);
    }

    void Make(int quickRetries) {
        view_.reset();
        auto trusted = platform::WebOrigin::Of(game_.BaseUrl());
        platform::WebKitWebViewBackend::Settings settings{*trusted, quickRetries, std::chrono::seconds(30)};
        view_ = std::make_unique<platform::WebKitWebViewBackend>(webkit_tests::WebKitTestEnvironment::Get().Engine(),
                                                                 *window_, clock_, settings);
        view_->Attach([this](std::string url, std::string message) {
            std::lock_guard lock(mutex_);
            posts_.push_back({std::move(url), std::move(message)});
        });
        view_->SetLoadedListener([this](const std::string& url) { loaded_.push_back(url); });
        view_->SetVisibility(platform::WebViewBackend::Visibility::Shown);
        window_->Show();
    }

    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& post : posts_) out.push_back(post.message);
        return out;
    }
    bool Posted(const std::string& message) {
        auto all = Messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    bool AwaitPost(const std::string& message) {
        return webkit_tests::SpinUntil([&] { return Posted(message); });
    }
    bool AwaitLog(const std::string& part) {
        return webkit_tests::SpinUntil([&] { return log_.ContainsSubstring(part); });
    }
    void Run(const std::string& script) {
        bool done = false;
        view_->RunJavaScript(script, [&](std::optional<std::string> error) {
            EXPECT_FALSE(error) << *error;
            done = true;
        });
        ASSERT_TRUE(webkit_tests::SpinUntil([&] { return done; }));
    }

    testing_support::LogCapture log_;
    TestHttpServer game_;
    TestHttpServer foreign_;
    platform::ManualClock clock_;
    std::unique_ptr<platform::DesktopWindow> window_;
    std::unique_ptr<platform::WebKitWebViewBackend> view_;

    void TearDown() override { view_.reset(); }
    std::mutex mutex_;
    std::vector<Post> posts_;
    std::vector<std::string> loaded_;
};

TEST_F(WebKitWebViewTest, APagePostsThroughTheMirloHandlerOnlyAndEachPostCarriesThePageShown) {
    game_.Respond("GET", "/page", Posting("post('hello'); var h = window.webkit.messageHandlers;"
                                          "post('handlers ' + typeof h.mirlo + ' ' + typeof h.other);"
                                          "post(42);"));
    view_->Load(game_.Url("/page?x=1"));
    ASSERT_TRUE(AwaitPost("handlers object undefined")) << testing::PrintToString(Messages());
    ASSERT_TRUE(AwaitLog("page message dropped, not text, from " + game_.BaseUrl()));
    EXPECT_THAT(Messages(), Not(Contains("42"))) << "only text is a message";
    std::lock_guard lock(mutex_);
    ASSERT_GE(posts_.size(), 2u);
    EXPECT_EQ(posts_[0].url, game_.Url("/page?x=1"));
    EXPECT_EQ(posts_[0].message, "hello");
}

TEST_F(WebKitWebViewTest, TopLevelNavigationsToAnotherOriginAreRefusedAndLoggedByOriginOnly) {
    game_.Respond("GET", "/page", Posting("post('shown');", "<a id=\"away\" href=\"" +
                                                                foreign_.Url("/secret/path?token=abc") + "\">away</a>"));
    foreign_.Respond("GET", "/secret/path", Posting("post('foreign');"));
    view_->Load(game_.Url("/page"));
    ASSERT_TRUE(AwaitPost("shown"));
    const std::string refused = "navigation refused, untrusted origin " + foreign_.BaseUrl();

    // A link the player follows, a script of the page, and a load the shell asks for.
    const std::vector<std::function<void()>> ways = {
        [&] { Run("document.getElementById('away').click();"); },
        [&] { Run("location.href = '" + foreign_.Url("/secret/path?token=abc") + "';"); },
        [&] { view_->Load(foreign_.Url("/secret/path?token=abc")); },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE("way " + std::to_string(i));
        log_.Clear();
        ways[i]();
        ASSERT_TRUE(AwaitLog(refused));
        EXPECT_FALSE(log_.ContainsSubstring("/secret")) << "the origin only";
        EXPECT_FALSE(log_.ContainsSubstring("token=abc"));
    }
    EXPECT_EQ(foreign_.ReceivedCount(), 0u);
    EXPECT_FALSE(Posted("foreign"));
    EXPECT_EQ(view_->CurrentUrl(), game_.Url("/page"));
}

TEST_F(WebKitWebViewTest, AFrameOfAnotherOriginInsideAGamePageCannotPost) {
    // Frames the page holds: one of its own origin (which may post), one of
    // another origin and one data: document (which must not). The window's
    // load event waits for every frame, so "done" comes after any frame posted.
    game_.Respond("GET", "/own-frame", Posting("post('own frame');"));
    foreign_.Respond("GET", "/frame", Posting("post('foreign frame');"));
    game_.Respond("GET", "/page",
                  Posting("window.addEventListener('load', function () { post('done'); });",
                          "<iframe src=\"/own-frame\"></iframe><iframe src=\"" + foreign_.Url("/frame") +
                              "\"></iframe><iframe src=\"data:text/html,<script>window.webkit.messageHandlers."
                              "mirlo.postMessage('data frame')</script>\"></iframe>"));
    view_->Load(game_.Url("/page"));
    ASSERT_TRUE(AwaitPost("done")) << testing::PrintToString(Messages());
    EXPECT_TRUE(Posted("own frame")) << "a frame of the page's own origin reaches the handler";
    EXPECT_FALSE(Posted("foreign frame"));
    EXPECT_FALSE(Posted("data frame"));
    EXPECT_EQ(foreign_.ReceivedCount(), 0u) << "the foreign frame is not even fetched";
    EXPECT_TRUE(log_.ContainsSubstring("navigation refused, untrusted origin " + foreign_.BaseUrl()));
    EXPECT_TRUE(log_.ContainsSubstring("navigation refused, untrusted origin null"));
}

// Which frames of a game page reach the handler: the top page and frames of
// its own origin; never a sandboxed frame (opaque origin, even when its URL
// is a game page), a frame below one, or a frame of another origin. Each case
// is a game page whose frame (or the page itself) posts "from frame"; the
// page posts "done" once every frame has loaded.
TEST_F(WebKitWebViewTest, OnlyTheTopPageAndItsSameOriginFramesReachTheHandler) {
    const std::string post = "<script>window.webkit.messageHandlers.mirlo.postMessage('from frame');</script>";
    // What a sandboxed frame could try to reach a channel past its own with: its
    // parent's, the top's, its parent's document, an empty frame of its own.
    const std::string reachUp =
        "<script>"
        "try { parent.webkit.messageHandlers.mirlo.postMessage('from frame'); } catch (e) {}"
        "try { top.webkit.messageHandlers.mirlo.postMessage('from frame'); } catch (e) {}"
        "try { parent.document.dispatchEvent(new CustomEvent('mirlo-bridge-post', {detail: 'from frame'})); }"
        " catch (e) {}"
        "try { document.dispatchEvent(new CustomEvent('mirlo-bridge-post', {detail: 'from frame'})); } catch (e) {}"
        "try { var f = document.createElement('iframe'); document.documentElement.appendChild(f);"
        " f.contentWindow.webkit.messageHandlers.mirlo.postMessage('from frame'); } catch (e) {}"
        "</script>";
    game_.Respond("GET", "/frame", Html(post));
    game_.Respond("GET", "/outer", Html("<iframe src=\"/frame\"></iframe>"));
    game_.Respond("GET", "/outer-sandboxed", Html("<iframe sandbox=\"allow-scripts\" src=\"/outer\"></iframe>"));
    game_.Respond("GET", "/reach-up", Html(reachUp + post));
    // A frame that makes an empty frame (which takes its origin) and posts through it.
    const std::string viaBlank =
        "<script>var f = document.createElement('iframe'); document.documentElement.appendChild(f);"
        "f.contentWindow.webkit.messageHandlers.mirlo.postMessage('from frame');</script>";
    foreign_.Respond("GET", "/frame", Html(post));
    const std::string refusedNull = "page message refused, from a frame of origin null";
    const std::string refusedGame = "page message refused, from a frame of origin " + game_.BaseUrl();

    struct Case {
        const char* name;
        std::string body;     // the game page's markup
        bool reaches;
        std::string refusal;  // the log line's part when it does not
    };
    const std::vector<Case> cases = {
        {"the top page", post, true, ""},
        {"a frame of the page's origin", "<iframe src=\"/frame\"></iframe>", true, ""},
        {"a srcdoc frame without sandbox", "<iframe srcdoc=\"" + post + "\"></iframe>", true, ""},
        {"a frame in a frame of the page's origin", "<iframe src=\"/outer\"></iframe>", true, ""},
        {"an empty frame the page makes", viaBlank, true, ""},
        {"a sandboxed srcdoc frame", "<iframe sandbox=\"allow-scripts\" srcdoc=\"" + post + "\"></iframe>", false,
         refusedNull},
        {"a sandboxed frame of a game URL", "<iframe sandbox=\"allow-scripts\" src=\"/frame\"></iframe>", false,
         refusedNull},
        {"a sandboxed frame of a game URL that keeps its origin",
         "<iframe sandbox=\"allow-scripts allow-same-origin\" src=\"/frame\"></iframe>", false, refusedGame},
        {"a frame in a sandboxed frame", "<iframe src=\"/outer-sandboxed\"></iframe>", false, refusedNull},
        {"a sandboxed frame reaching past its own channel", "<iframe sandbox=\"allow-scripts\" src=\"/reach-up\"></iframe>",
         false, refusedNull},
        {"a frame of another origin", "<iframe src=\"" + foreign_.Url("/frame") + "\"></iframe>", false,
         "navigation refused, untrusted origin " + foreign_.BaseUrl()},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            posts_.clear();
        }
        log_.Clear();
        const std::string path = "/case" + std::to_string(i);
        game_.Respond("GET", path,
                      Posting("window.addEventListener('load', function () { post('done'); });", c.body));
        view_->Load(game_.Url(path));
        ASSERT_TRUE(AwaitPost("done")) << testing::PrintToString(Messages());
        if (c.reaches) {
            EXPECT_TRUE(Posted("from frame")) << testing::PrintToString(Messages());
            EXPECT_FALSE(log_.ContainsSubstring("refused"));
            continue;
        }
        // A frame's post goes ahead of the page's "done" (one web process, one channel).
        EXPECT_EQ(Messages(), std::vector<std::string>{"done"}) << "the frame's post must not reach the handler";
        EXPECT_TRUE(AwaitLog(c.refusal));
    }
    EXPECT_EQ(foreign_.ReceivedCount(), 0u) << "the foreign frame is not even fetched";
}

TEST_F(WebKitWebViewTest, ASameOriginFramesMessagesKeepTheirTextAndTheirPlaceAmongThePagesOwn) {
    const std::string purchase = "purchase_|||_coin_100_|||_pay-1_|||_shop%2Fdone.php%3Fa%3D1";
    game_.Respond("GET", "/frame", Posting("post('" + purchase + "'); post(''); post('_|||_');"));
    game_.Respond("GET", "/page",
                  Posting("post('one'); window.addEventListener('load', function () { post('three'); });",
                          "<iframe src=\"/frame\"></iframe>"));
    view_->Load(game_.Url("/page"));
    ASSERT_TRUE(AwaitPost("three")) << testing::PrintToString(Messages());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"one", purchase, "", "_|||_", "three"}));
    std::lock_guard lock(mutex_);
    for (const auto& post : posts_) EXPECT_EQ(post.url, game_.Url("/page")) << "the page shown, as before";
}

TEST_F(WebKitWebViewTest, AFrameThatMayNotPostIsLoggedOncePerDocumentByItsOriginOnly) {
    game_.Respond("GET", "/frame", Posting("for (var i = 0; i < 5; i++) post('secret-' + i);"));
    game_.Respond("GET", "/page",
                  Posting("window.addEventListener('load', function () { post('done'); });",
                          "<iframe sandbox=\"allow-scripts\" src=\"/frame\"></iframe>"));
    view_->Load(game_.Url("/page"));
    ASSERT_TRUE(AwaitPost("done"));
    ASSERT_TRUE(AwaitLog("page message refused"));
    EXPECT_EQ(log_.Count("WebKitWebView: page message refused, from a frame of origin null"), 1u);
    EXPECT_FALSE(log_.ContainsSubstring("secret"));
    EXPECT_EQ(Messages(), std::vector<std::string>{"done"});
}

TEST_F(WebKitWebViewTest, APageSeesOnlyItsChannelAndNotTheShellsWorld) {
    game_.Respond("GET", "/page",
                  Posting("var h = window.webkit.messageHandlers;"
                          "post([typeof h.mirlo, typeof h.mirloRefused, Object.keys(h).join()].join(' '));"
                          "window.webkit = null; h.mirlo = null;"
                          "post('after ' + typeof window.webkit.messageHandlers.mirlo.postMessage);"));
    view_->Load(game_.Url("/page"));
    ASSERT_TRUE(AwaitPost("object undefined mirlo")) << testing::PrintToString(Messages());
    ASSERT_TRUE(AwaitPost("after function")) << testing::PrintToString(Messages());
}

TEST_F(WebKitWebViewTest, APageRewrittenAfterItsLoadStillPosts) {
    game_.Respond("GET", "/page",
                  Posting("window.addEventListener('load', function () { setTimeout(function () {"
                          "document.open(); document.write('<p>new</p>'); document.close();"
                          "post('rewritten'); }, 0); });"));
    view_->Load(game_.Url("/page"));
    ASSERT_TRUE(AwaitPost("rewritten")) << testing::PrintToString(Messages());
}

TEST_F(WebKitWebViewTest, APageThatFailsToLoadShowsTheLocalErrorPageWhoseRetryLoadsItAgain) {
    game_.Respond("GET", "/flaky", TestResponse::CloseWithoutAnswer());
    view_->Load(game_.Url("/flaky?n=1"));
    ASSERT_TRUE(webkit_tests::SpinUntil([&] { return view_->ShowsErrorPage(); }));
    EXPECT_TRUE(log_.ContainsSubstring("page from " + game_.BaseUrl() + " failed to load"));
    EXPECT_TRUE(loaded_.empty()) << "the error page is no loaded page";
    EXPECT_TRUE(Messages().empty());

    game_.Respond("GET", "/flaky", Posting("post('back again ' + location.search);"));
    Run("document.getElementById('retry').click();");
    ASSERT_TRUE(AwaitPost("back again ?n=1"));
    ASSERT_TRUE(webkit_tests::SpinUntil([&] { return !loaded_.empty(); }));
    EXPECT_EQ(loaded_.back(), game_.Url("/flaky?n=1"));
    EXPECT_FALSE(view_->ShowsErrorPage());
}

TEST_F(WebKitWebViewTest, AKilledWebProcessIsLoggedAndThePageItShowedLoadsAgain) {
    int loads = 0;
    game_.On("GET", "/page", [&](const testing_support::ReceivedRequest&) {
        return Posting("post('load " + std::to_string(++loads) + "');");
    });
    view_->Load(game_.Url("/page"));
    ASSERT_TRUE(AwaitPost("load 1"));
    const auto processes = testing_support::DescendantsNamed(getpid(), "WebKitWebProces");
    ASSERT_FALSE(processes.empty()) << "the web process runs below this one";
    for (pid_t pid : processes) kill(pid, SIGKILL);
    ASSERT_TRUE(AwaitPost("load 2"));
    EXPECT_TRUE(log_.ContainsSubstring("web process terminated (web-process-terminated, reason crashed)"));
    EXPECT_EQ(view_->CurrentUrl(), game_.Url("/page"));
}

TEST_F(WebKitWebViewTest, AWebProcessThatKeepsEndingEndsOnTheErrorPageAfterTheQuickRetries) {
    Make(2);
    int loads = 0;
    game_.On("GET", "/page", [&](const testing_support::ReceivedRequest&) {
        return Posting("post('load " + std::to_string(++loads) + "');");
    });
    view_->Load(game_.Url("/page"));
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(AwaitPost("load " + std::to_string(n)));
        webkit_web_view_terminate_web_process(view_->Widget());
    }
    ASSERT_TRUE(webkit_tests::SpinUntil([&] { return view_->ShowsErrorPage(); }));
    EXPECT_EQ(loads, 3) << "two quick reloads, then the error page";
    EXPECT_TRUE(log_.ContainsSubstring("reason terminated by the shell"));
}

TEST_F(WebKitWebViewTest, BackForwardAndCanGoBackAreTheEnginesOwnHistory) {
    game_.Respond("GET", "/a", Posting("post('a');"));
    game_.Respond("GET", "/b", Posting("post('b');"));
    std::vector<platform::WebViewCall> calls;
    view_->SetCallListener([&](const platform::WebViewCall& call) { calls.push_back(call); });
    EXPECT_FALSE(view_->CanGoBack());
    view_->Load(game_.Url("/a"));
    ASSERT_TRUE(AwaitPost("a"));
    view_->Load(game_.Url("/b"));
    ASSERT_TRUE(AwaitPost("b"));
    EXPECT_TRUE(view_->CanGoBack());
    {
        std::lock_guard lock(mutex_);
        posts_.clear();
    }
    view_->GoBack();
    ASSERT_TRUE(AwaitPost("a"));
    view_->GoForward();
    ASSERT_TRUE(AwaitPost("b"));
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[2].kind, platform::WebViewCall::Kind::Back);
    EXPECT_EQ(calls[2].url, game_.Url("/a"));
    EXPECT_EQ(calls[3].kind, platform::WebViewCall::Kind::Forward);
    EXPECT_EQ(calls[3].url, game_.Url("/b"));
    for (const auto& call : calls) EXPECT_NE(call.kind, platform::WebViewCall::Kind::PageNavigation);
}

TEST_F(WebKitWebViewTest, APagesOwnNavigationIsToldAsNavigate) {
    game_.Respond("GET", "/a", Posting("post('a');", "<a id=\"next\" href=\"/b?via=link\">next</a>"));
    game_.Respond("GET", "/b", Posting("post('b');"));
    std::vector<platform::WebViewCall> calls;
    view_->SetCallListener([&](const platform::WebViewCall& call) { calls.push_back(call); });
    view_->Load(game_.Url("/a"));
    ASSERT_TRUE(AwaitPost("a"));
    Run("document.getElementById('next').click();");
    ASSERT_TRUE(AwaitPost("b"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, platform::WebViewCall::Kind::Load);
    EXPECT_EQ(calls[1].kind, platform::WebViewCall::Kind::PageNavigation);
    EXPECT_EQ(calls[1].url, game_.Url("/b?via=link"));
}

}  // namespace

namespace {

// A TLS server whose certificate nobody vouches for: OpenSSL's own test
// server with a certificate made for this test, on a free loopback port.
class UntrustedTlsServer {
public:
    // With `made`, its server certificate (from a CA of the test's own) instead of a self-signed one.
    explicit UntrustedTlsServer(const std::filesystem::path& dir, const testing_support::TestCertificates* made = nullptr) {
        std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
        if (made) {
            key = made->serverKey.string();
            cert = made->serverCertificate.string();
        } else {
            const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
                                     key + " -out " + cert + " > /dev/null 2>&1";
            if (std::system(make.c_str()) != 0) return;
        }
        // A free port: bound once by this process, then handed to the server.
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(probe);
            return;
        }
        port_ = ntohs(address.sin_port);
        close(probe);
        // Everything the child needs is made before the fork: only exec-safe calls after it.
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
                   key.c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(null);
        // Ready once it accepts a connection; bounded.
        for (int i = 0; i < 200 && !ready_; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            ready_ = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(s);
            if (!ready_) usleep(20'000);
        }
    }
    ~UntrustedTlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

TEST_F(WebKitWebViewTest, ACertificateErrorFailsTheLoadAndShowsTheErrorPageNeverThePage) {
    testing_support::ScratchDir scratch;
    UntrustedTlsServer tls(scratch.Path());
    ASSERT_TRUE(tls.Ready()) << "openssl s_server did not start";
    // The game server itself on that address: only the certificate is wrong.
    view_.reset();
    platform::WebKitWebViewBackend::Settings settings{*platform::WebOrigin::Of(tls.Url()), 3, std::chrono::seconds(30)};
    view_ = std::make_unique<platform::WebKitWebViewBackend>(webkit_tests::WebKitTestEnvironment::Get().Engine(),
                                                             *window_, clock_, settings);
    view_->SetLoadedListener([this](const std::string& url) { loaded_.push_back(url); });
    view_->Load(tls.Url());
    ASSERT_TRUE(webkit_tests::SpinUntil([&] { return view_->ShowsErrorPage(); }));
    EXPECT_TRUE(log_.ContainsSubstring("certificate of https://127.0.0.1:")) << "the refusal is logged";
    EXPECT_TRUE(loaded_.empty()) << "the page behind the certificate is never shown";
}

TEST_F(WebKitWebViewTest, TheDeploymentsCaVouchesForTheTrustedOriginsCertificateOnly) {
    testing_support::ScratchDir scratch;
    const auto ours = testing_support::MakeTestCertificates(scratch.Path(), "ours");
    const auto other = testing_support::MakeTestCertificates(scratch.Path(), "other");
    UntrustedTlsServer tls(scratch.Path(), &ours);
    ASSERT_TRUE(tls.Ready()) << "openssl s_server did not start";
    struct Case {
        const char* what;
        std::filesystem::path caFile;
        bool shown;
    };
    for (const Case& c : {Case{"another deployment's CA", other.caCertificate, false},
                          Case{"the CA that signed it", ours.caCertificate, true}}) {
        SCOPED_TRACE(c.what);
        view_.reset();
        loaded_.clear();
        platform::WebKitWebViewBackend::Settings settings{*platform::WebOrigin::Of(tls.Url()), 3,
                                                          std::chrono::seconds(30)};
        settings.caFile = c.caFile;
        view_ = std::make_unique<platform::WebKitWebViewBackend>(webkit_tests::WebKitTestEnvironment::Get().Engine(),
                                                                 *window_, clock_, settings);
        view_->SetLoadedListener([this](const std::string& url) { loaded_.push_back(url); });
        view_->Load(tls.Url());
        if (c.shown) {
            ASSERT_TRUE(webkit_tests::SpinUntil([&] { return !loaded_.empty(); }));
            EXPECT_FALSE(view_->ShowsErrorPage());
        } else {
            ASSERT_TRUE(webkit_tests::SpinUntil([&] { return view_->ShowsErrorPage(); }));
            EXPECT_TRUE(loaded_.empty());
        }
    }
}

// The accepted certificate's page comes by a second load the view starts
// itself; the refused attempt before it ends too, and that end is no page.
TEST_F(WebKitWebViewTest, APageTheDeploymentsCaVouchesForLoadsOnceAndScriptsWaitForIt) {
    testing_support::ScratchDir scratch;
    const auto ours = testing_support::MakeTestCertificates(scratch.Path(), "ours");
    UntrustedTlsServer tls(scratch.Path(), &ours);
    ASSERT_TRUE(tls.Ready()) << "openssl s_server did not start";
    view_.reset();
    platform::WebKitWebViewBackend::Settings settings{*platform::WebOrigin::Of(tls.Url()), 3, std::chrono::seconds(30)};
    settings.caFile = ours.caCertificate;
    view_ = std::make_unique<platform::WebKitWebViewBackend>(webkit_tests::WebKitTestEnvironment::Get().Engine(),
                                                             *window_, clock_, settings);
    std::vector<platform::WebViewCall::Kind> calls;
    view_->SetCallListener([&](const platform::WebViewCall& call) { calls.push_back(call.kind); });
    view_->SetLoadedListener([this](const std::string& url) { loaded_.push_back(url); });
    view_->Load(tls.Url());
    // Asked for while the page loads: it runs in the page once that has loaded, not before.
    std::optional<std::string> scriptError;
    bool scriptDone = false;
    view_->RunJavaScript("if (location.href !== '" + tls.Url() + "') throw new Error('ran in ' + location.href);",
                         [&](std::optional<std::string> error) {
                             scriptError = std::move(error);
                             scriptDone = true;
                         });
    ASSERT_TRUE(webkit_tests::SpinUntil([&] { return scriptDone && !loaded_.empty(); }));
    EXPECT_FALSE(scriptError) << *scriptError;
    EXPECT_EQ(loaded_, std::vector<std::string>{tls.Url()}) << "one load, of the page";
    EXPECT_FALSE(view_->ShowsErrorPage());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), platform::WebViewCall::Kind::PageNavigation), 0)
        << "the view's own second load is no navigation of the page";
}

}  // namespace
