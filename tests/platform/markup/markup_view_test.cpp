/*
 * Runs MarkupView against a loopback HTTP server and checks what it builds, reports and requests.
 * A test registers answers by path, generates a view under the receiver's object and runs engine
 * frames until the page and its pictures have settled. It then compares the view's nodes, the
 * events the receiver noted and the requests the server saw. Two clocks are at work: transfers
 * take real time, while the view's own timeout follows a manual clock that moves only when a test
 * advances it.
 */
#include "platform/markup/markup_view.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/markup/markup_node.h"
#include "platform/markup/markup_parser.h"
#include "platform/markup/markup_view_events.h"
#include "platform/ui/image.h"
#include "platform/ui/layout_rect.h"
#include "platform/ui/text_label.h"
#include "tests/platform/markup/test_images.h"
#include "tests/support/test_http_server.h"

namespace {

using namespace platform;
using namespace platform::markup;
using testing_support::TestHttpServer;
using testing_support::TestResponse;

// Sits on the object above the view and writes down what the view reports, in order. Tests compare
// the whole list, so an extra or repeated event fails them too.
class Receiver final : public Component, public MarkupViewEvents {
public:
    explicit Receiver(SceneObject& owner) : Component(owner) {}
    void OnMarkupPageShown(SceneObject&, const std::string& url) override { events.push_back("shown " + url); }
    // Gives lines such as "failed 408 timeout. sec:10 " followed by the address; the tests match
    // this exact layout.
    void OnMarkupPageFailed(SceneObject&, const std::string& url, int code, const std::string& reason) override {
        events.push_back("failed " + std::to_string(code) + " " + reason + " " + url);
    }
    void OnMarkupLinkOutside(SceneObject&, const std::string& url) override { events.push_back("outside " + url); }
    std::vector<std::string> events;
};

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The order of the members matters: the engine is built on the clock, the receiver's object by the
// engine, and the receiver on that object.
struct MarkupViewTest : ::testing::Test {
    ManualClock clock;
    Engine engine{clock};
    HttpClient http;
    TestHttpServer server;
    SceneObject& receiverObject = engine.CreateObject("scroll");
    Receiver& receiver = receiverObject.AddComponent<Receiver>();

    // Generates the view for a path on the test server with default settings. Tests that need
    // other settings call GenerateSingleView themselves. The view belongs to the engine; the
    // reference is good until the view is destroyed.
    MarkupView& Show(const std::string& path, MarkupDelegates delegates = {}) {
        SceneObject& view = GenerateSingleView(http, receiverObject, server.Url(path), Vector2{416, 600},
                                               std::move(delegates), "Notice");
        return *view.GetComponent<MarkupView>();
    }
    // Network answers arrive in real time; frames run until `done`, bounded.
    bool RunUntil(const std::function<bool()>& done) {
        // Real time, not the engine's clock: that one stands still here, so however long the loop
        // runs, it cannot set off the view's own timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            // The frame comes before the check, so at least one frame runs even if the condition
            // holds already.
            engine.RunFrame();
            if (done()) return true;
            std::this_thread::yield();
        }
        return false;
    }
    // A page that failed counts as settled too, so callers check the state or the nodes
    // afterwards. Waiting for the state alone would not do: pictures are still being fetched after
    // the page is shown.
    bool Settled(const MarkupView& view) {
        return RunUntil([&] { return view.GetState() != MarkupView::State::Loading && view.PendingImages() == 0; });
    }
    // "kind text" for every node, in order.
    static std::vector<std::string> Kinds(const MarkupView& view) {
        // Relies on a MarkupNode and a TextLabel on every node. A picture that is shown has an
        // empty text, which gives "image " with the space at its end.
        std::vector<std::string> out;
        for (SceneObject* node : view.Nodes())
            out.push_back(std::string(node->GetComponent<MarkupNode>()->KindName()) + " " +
                          node->GetComponent<TextLabel>()->Text());
        return out;
    }
    // at() throws on an index past the last node, so a missing node ends the test instead of
    // reading out of bounds.
    static MarkupNode& Node(const MarkupView& view, std::size_t i) { return *view.Nodes().at(i)->GetComponent<MarkupNode>(); }
};

TEST_F(MarkupViewTest, BuildsOneObjectPerBlockUnderTheViewAndLoadsItsPictures) {
    // No answer is registered for /gone.png, so that picture fails by its status, while /text.png
    // arrives with 200 and fails in decoding. Both must end as placeholders with their alternative
    // text.
    server.Respond("GET", "/notice.html",
                   TestResponse::Text(200, "<h1>News</h1><p>Hello <b>players</b></p><ul><li>one</li></ul>"
                                           "<img src='/pic.png' alt='Banner'><img src='/gone.png' alt='Lost'>"
                                           "<img src='/text.png' alt='Text'>"));
    server.Respond("GET", "/pic.png", TestResponse::Text(200, Bytes(markup_testing::MakePng(800, 200))));
    server.Respond("GET", "/text.png", TestResponse::Text(200, "not a picture"));
    MarkupView& view = Show("/notice.html");
    ASSERT_TRUE(Settled(view));

    EXPECT_EQ(Kinds(view), (std::vector<std::string>{"heading News", "paragraph Hello players", "item • one",
                                                     "image ", "placeholder Lost", "placeholder Text"}));
    // One event, and a good one: pictures that fail do not make the page fail.
    EXPECT_EQ(receiver.events, (std::vector<std::string>{"shown " + server.Url("/notice.html")}));
    for (SceneObject* node : view.Nodes()) EXPECT_EQ(node->Parent(), &view.Owner());
    EXPECT_EQ(Node(view, 0).Block().headingLevel, 1);

    // The picture arrived: decoded, scaled to the width, and what follows moved down.
    SceneObject& picture = *view.Nodes()[3];
    const Image* image = picture.GetComponent<Image>();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetSprite()->Pixels().width, 800);
    // The view is 416 wide and loses a margin of 8 on each side, which leaves 400. The picture of
    // 800 x 200 is halved to 400 x 100.
    EXPECT_EQ(picture.GetComponent<LayoutRect>()->Size(), (Vector2{400, 100}));
    const SceneObject& lost = *view.Nodes()[4];
    // The next block starts after the picture's scaled height of 100 and a gap of 8, so the layout
    // was redone once the picture's size was known.
    EXPECT_FLOAT_EQ(lost.LocalPosition().y, picture.LocalPosition().y + 100 + 8);
    // Goes through the nodes from top to bottom: none may start above the end of the one before
    // it.
    float previousBottom = 0;
    for (SceneObject* node : view.Nodes()) {
        EXPECT_GE(node->LocalPosition().y, previousBottom);
        previousBottom = node->LocalPosition().y + node->GetComponent<LayoutRect>()->Size().y;
    }
}

TEST_F(MarkupViewTest, EveryRequestPassesBothDelegates) {
    server.Respond("GET", "/page", TestResponse::Text(200, "<img src='/a.png'><p>x</p>"));
    server.Respond("GET", "/a.png", TestResponse::Text(200, Bytes(markup_testing::MakePng(2, 2))));
    std::vector<std::string> asked;
    std::vector<std::string> handledIds;
    MarkupDelegates delegates;
    // Gets the header as a value and gives it back; the list returned is the one that is sent, as
    // the server's side confirms below.
    delegates.requestHeader = [&](const std::string& method, const std::string& url, HttpHeaderList header,
                                  const MarkupBytes&) {
        asked.push_back(method + " " + url);
        header.Set("Authorization", "secret-value");
        return header;
    };
    // Takes over the verdict on an answer: it has to call one of the two callbacks, and the view
    // goes by that call and not by the status alone.
    delegates.responseHandling = [&](const std::string& id, const std::optional<HttpHeaderMap>&, int code,
                                     const MarkupBytes& data, const std::string& reason, ResponseSucceeded ok,
                                     ResponseFailed failed) {
        handledIds.push_back(id);
        if (code == 200)
            ok(id, data);
        else
            failed(id, code, reason);
    };
    MarkupViewSettings settings;
    // Names the origin whose requests are offered to the header delegate. Page and picture both
    // come from this server, so both are asked for.
    settings.headerOrigin = WebOrigin::Of(server.Url("/"));
    SceneObject& object = GenerateSingleView(http, receiverObject, server.Url("/page"), Vector2{416, 600},
                                             std::move(delegates), "Notice", settings);
    MarkupView& view = *object.GetComponent<MarkupView>();
    ASSERT_TRUE(Settled(view));
    // The order is certain: the picture's address is known only once the page has been read.
    EXPECT_EQ(asked, (std::vector<std::string>{"GET " + server.Url("/page"), "GET " + server.Url("/a.png")}));
    ASSERT_EQ(server.ReceivedCount(), 2u);
    for (const auto& request : server.Received()) {
        ASSERT_NE(request.Header("Authorization"), nullptr);
        EXPECT_EQ(*request.Header("Authorization"), "secret-value");
    }
    ASSERT_EQ(handledIds.size(), 2u);
    EXPECT_NE(handledIds[0], handledIds[1]);  // one connection id a request
    EXPECT_EQ(handledIds[0].size(), 36u);
}

TEST_F(MarkupViewTest, APageThatFailsShowsAnErrorTextAndTellsTheReceiver) {
    // The set-up changes the delegates before the view is made. The reason is compared by its
    // start, because the address follows it in the event.
    struct Case {
        const char* name;
        std::function<void(MarkupDelegates&)> setUp;
        int code;
        std::string reasonStart;
    };
    const std::vector<Case> cases = {
        {"status outside 2xx", [](MarkupDelegates&) {}, 404, "httpResponseCodeError:"},
        {"the handling refuses a 200",
         [](MarkupDelegates& d) {
             d.responseHandling = [](const std::string& id, const std::optional<HttpHeaderMap>&, int, const MarkupBytes&,
                                     const std::string&, ResponseSucceeded, ResponseFailed failed) {
                 failed(id, 599, "under maintenance");
             };
         },
         599, "under maintenance"},
    };
    server.Respond("GET", "/ok", TestResponse::Text(200, "<p>fine</p>"));
    for (const auto& c : cases) {
        // The receiver is shared by the views of all cases, so the events of the case before have
        // to go.
        receiver.events.clear();
        MarkupDelegates delegates;
        c.setUp(delegates);
        // /missing has no answer registered and yields the 404; /ok is served with 200, so only
        // the delegate can make it fail.
        MarkupView& view = Show(c.code == 404 ? "/missing" : "/ok", std::move(delegates));
        ASSERT_TRUE(Settled(view)) << c.name;
        EXPECT_EQ(view.GetState(), MarkupView::State::Failed) << c.name;
        // The reader sees the same sentence whatever the cause; the code and the reason go to the
        // receiver alone.
        EXPECT_EQ(Kinds(view), (std::vector<std::string>{"error This page could not be shown."})) << c.name;
        ASSERT_EQ(receiver.events.size(), 1u) << c.name;
        // rfind with position 0 matches only at the start, so a result of 0 means the event begins
        // with this text, for example "failed 599 under maintenance".
        EXPECT_EQ(receiver.events[0].rfind("failed " + std::to_string(c.code) + " " + c.reasonStart, 0), 0u)
            << receiver.events[0];
    }
}

TEST_F(MarkupViewTest, AServerThatIsGoneIsANetworkFailure) {
    // The address is taken while the server still runs; after Stop() nothing listens there.
    const std::string url = server.Url("/page");
    server.Stop();
    SceneObject& object = GenerateSingleView(http, receiverObject, url, Vector2{100, 100}, {}, "v");
    auto& view = *object.GetComponent<MarkupView>();
    ASSERT_TRUE(Settled(view));
    ASSERT_EQ(receiver.events.size(), 1u);
    // The code is 0 because no HTTP status was received. The text after it comes from the network
    // failure and is not pinned down.
    EXPECT_EQ(receiver.events[0].rfind("failed 0 ", 0), 0u) << receiver.events[0];
}

TEST_F(MarkupViewTest, ARequestGivesUpAfterItsTimeOnTheEnginesClock) {
    server.Respond("GET", "/slow", TestResponse::Held());
    MarkupView& view = Show("/slow");
    // Shows that the request is out before the clock moves, so it is a transfer under way that
    // times out. Show() alone has sent it: no frame has run yet.
    ASSERT_TRUE(server.WaitForHeld(1));
    engine.RunFrames(3);
    // Frames by themselves do not bring the timeout nearer, since the manual clock has not moved.
    EXPECT_EQ(view.GetState(), MarkupView::State::Loading);
    // Just past the limit of 10 s that the event's text names; the next frame must notice it.
    clock.AdvanceSeconds(10.5);
    engine.RunFrame();
    EXPECT_EQ(view.GetState(), MarkupView::State::Failed);
    // The server gave no answer, so the 408 is the view's own.
    EXPECT_EQ(receiver.events, (std::vector<std::string>{"failed 408 timeout. sec:10 " + server.Url("/slow")}));
    EXPECT_TRUE(server.WaitForAbandoned(1));  // the transfer was really given up
}

TEST_F(MarkupViewTest, LinksOfThePagesOriginLoadInTheViewOthersGoToTheReceiver) {
    server.Respond("GET", "/first",
                   TestResponse::Text(200, "<a href='/second?x=1'>next</a><a href='http://elsewhere.test/'>away</a>"
                                           "<a href='mailto:a@b.test'>mail</a>"));
    server.Respond("GET", "/second", TestResponse::Text(200, "<p>second page</p>"));
    MarkupView& view = Show("/first");
    ASSERT_TRUE(Settled(view));
    ASSERT_EQ(view.Nodes().size(), 3u);
    // Another host and another scheme: both go to the receiver and leave the page as it is, which
    // is why node 0 can still be tapped afterwards.
    Node(view, 1).Tap();
    Node(view, 2).Tap();
    EXPECT_EQ(receiver.events, (std::vector<std::string>{"shown " + server.Url("/first"),
                                                         "outside http://elsewhere.test/", "outside mailto:a@b.test"}));
    Node(view, 0).Tap();
    // Holds only if the tap has set the view back to loading by the end of the first frame;
    // otherwise the old page would pass as settled and the address below would be wrong.
    ASSERT_TRUE(Settled(view));
    // The relative link was resolved against the page's address and kept its query, while the
    // server matched it by the path alone.
    EXPECT_EQ(view.Url(), server.Url("/second?x=1"));
    EXPECT_EQ(Kinds(view), (std::vector<std::string>{"paragraph second page"}));
    EXPECT_EQ(server.ReceivedCount(), 2u);  // the other links were never fetched
    // The old page's objects are gone at the end of the frame.
    EXPECT_EQ(view.Owner().Children().size(), 1u);
}

TEST_F(MarkupViewTest, AViewDestroyedMidRequestAbortsIt) {
    server.Respond("GET", "/held", TestResponse::Held());
    MarkupView& view = Show("/held");
    ASSERT_TRUE(server.WaitForHeld(1));
    // The view's object goes while the server still holds the answer; the frame after it lets the
    // engine carry out the removal.
    engine.Destroy(view.Owner());
    engine.RunFrame();
    EXPECT_TRUE(server.WaitForAbandoned(1));
    // A view that is taken away reports neither success nor failure.
    EXPECT_TRUE(receiver.events.empty());
}

TEST_F(MarkupViewTest, APageLargerThanTheLimitIsRefused) {
    // One byte over the limit, the smallest page that must be refused.
    server.Respond("GET", "/big", TestResponse::Text(200, std::string(kMaxPageBytes + 1, 'a')));
    MarkupView& view = Show("/big");
    ASSERT_TRUE(Settled(view));
    EXPECT_EQ(view.GetState(), MarkupView::State::Failed);
}

// A second loopback server is another origin (another port is enough).
struct MarkupViewTwoOrigins : MarkupViewTest {
    // Listens on its own port of the same address, which is enough to make it a foreign origin.
    TestHttpServer other;
    std::vector<std::string> asked;

    // The delegate notes each address it is asked about and adds two fields. It captures the
    // fixture, so it must not be called after the test has ended.
    MarkupDelegates HeaderAdding() {
        MarkupDelegates delegates;
        delegates.requestHeader = [this](const std::string&, const std::string& url, HttpHeaderList header,
                                         const MarkupBytes&) {
            asked.push_back(url);
            // The test below searches the other server's headers for the beginning of this value,
            // so the two have to be changed together.
            header.Set("Authorization", "dG9rZW4tMQ==");
            header.Set("Cookie", "session=secret");
            return header;
        };
        return delegates;
    }
    // Like Show(), but with the header origin chosen by the test; std::nullopt means that no
    // origin is named.
    MarkupView& ShowWithOrigin(const std::string& path, std::optional<WebOrigin> origin) {
        MarkupViewSettings settings;
        settings.headerOrigin = std::move(origin);
        SceneObject& view = GenerateSingleView(http, receiverObject, server.Url(path), Vector2{416, 600}, HeaderAdding(),
                                               "Notice", settings);
        return *view.GetComponent<MarkupView>();
    }
};

TEST_F(MarkupViewTwoOrigins, OnlyTheHeaderOriginsRequestsCarryTheDelegatesFields) {
    const std::string png = Bytes(markup_testing::MakePng(2, 2));
    const std::string otherPort = std::to_string(other.Port());
    // A picture's address that begins with the header origin's text but names another host.
    const std::string prefixTrick =
        "http://127.0.0.1:" + std::to_string(server.Port()) + "@127.0.0.1:" + otherPort + "/trick.png";
    // Four pictures for four relations to the header origin: the same origin, another port, an
    // address that merely starts with the same text, and another host name for the same server.
    server.Respond("GET", "/page",
                   TestResponse::Text(200, "<img src='/own.png'><img src='" + other.Url("/far.png") + "'>"
                                           "<img src='" + prefixTrick + "'><img src='http://localhost:" +
                                           std::to_string(server.Port()) + "/named.png'>"));
    server.Respond("GET", "/own.png", TestResponse::Text(200, png));
    server.Respond("GET", "/named.png", TestResponse::Text(200, png));
    other.Respond("GET", "/far.png", TestResponse::Text(200, png));
    other.Respond("GET", "/trick.png", TestResponse::Text(200, png));
    MarkupView& view = ShowWithOrigin("/page", WebOrigin::Of(server.Url("/")));
    ASSERT_TRUE(Settled(view));
    EXPECT_EQ(Kinds(view), (std::vector<std::string>{"image ", "image ", "image ", "image "}))
        << "every picture arrived, those of other origins too";

    // Only the page and its own picture were asked for fields.
    EXPECT_EQ(asked, (std::vector<std::string>{server.Url("/page"), server.Url("/own.png")}));
    // Both foreign pictures must have been requested, or the loop below would check too little. It
    // is fatal for that reason.
    ASSERT_EQ(other.ReceivedCount(), 2u);
    for (const auto& request : other.Received()) {
        SCOPED_TRACE(request.path);
        // (The trick's own user and password go to its host as that URL asks: they are not ours.)
        if (request.path == "/far.png") {
            EXPECT_EQ(request.Header("Authorization"), nullptr);
        }
        EXPECT_EQ(request.Header("Cookie"), nullptr);
        // Looks through all values and not just the Authorization field, so the delegate's value
        // is found under any name.
        for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find("dG9rZW4tMQ"), std::string::npos) << name;
    }
    for (const auto& request : server.Received()) {
        SCOPED_TRACE(request.path);
        // "localhost" is another host than "127.0.0.1", whatever it resolves to.
        const bool own = request.path != "/named.png";
        // One comparison checks both directions: the page and /own.png must carry the fields,
        // /named.png must not.
        EXPECT_EQ(request.Header("Authorization") != nullptr, own);
        EXPECT_EQ(request.Header("Cookie") != nullptr, own);
    }
}

TEST_F(MarkupViewTwoOrigins, WithoutAHeaderOriginNoRequestIsGivenFields) {
    server.Respond("GET", "/page", TestResponse::Text(200, "<p>plain</p>"));
    MarkupView& view = ShowWithOrigin("/page", std::nullopt);
    ASSERT_TRUE(Settled(view));
    // The delegate is set but is not even asked, so it cannot hand out its fields by mistake.
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(server.ReceivedCount(), 1u);
    EXPECT_EQ(server.Received()[0].Header("Authorization"), nullptr);
}

TEST_F(MarkupViewTest, APageIsCutOffAtItsLimitWhileItArrives) {
    // Bounded, so that a view without the limit only holds it for a moment.
    TestResponse huge = TestResponse::Faulty(TestResponse::Fault::Huge);
    // 64 times the limit, so a view that read to the end before checking would have far more to
    // take in than one that stops at the limit.
    huge.hugeBytes = 64 * kMaxPageBytes;
    server.Respond("GET", "/huge", huge);
    MarkupView& view = Show("/huge");
    ASSERT_TRUE(Settled(view));
    EXPECT_EQ(view.GetState(), MarkupView::State::Failed);
    // The code is 0 although the server did answer: passing the limit ends the transfer as a
    // network error, and the text names the limit.
    EXPECT_EQ(receiver.events,
              (std::vector<std::string>{"failed 0 answer too large: more than " + std::to_string(kMaxPageBytes) +
                                        " bytes " + server.Url("/huge")}));
}

TEST_F(MarkupViewTest, PicturesPastTheirByteLimitOrThePagesPixelBudgetShowThePlaceholder) {
    const std::string png100 = Bytes(markup_testing::MakePng(100, 100));
    // A picture that decodes, followed by more bytes than a picture may have.
    const std::string padded = png100 + std::string(128 * 1024, '\0');
    server.Respond("GET", "/page",
                   TestResponse::Text(200, "<img src='/padded.png' alt='P'><img src='/a.png' alt='A'>"
                                           "<img src='/b.png' alt='B'><img src='/c.png' alt='C'>"
                                           "<img src='/jpeg.jpg' alt='J'>"));
    server.Respond("GET", "/padded.png", TestResponse::Text(200, padded));
    for (const char* path : {"/a.png", "/b.png", "/c.png"}) server.Respond("GET", path, TestResponse::Text(200, png100));
    server.Respond("GET", "/jpeg.jpg", TestResponse::Text(200, Bytes(markup_testing::MakeJpeg(100, 100))));
    MarkupViewSettings settings;
    settings.maxImageBytes = 64 * 1024;
    // Each picture has 10,000 pixels and the page may use 20,000, so two of them use it up and the
    // next is refused.
    settings.maxPixels = 2 * 100 * 100;  // room for two of the four pictures
    SceneObject& object = GenerateSingleView(http, receiverObject, server.Url("/page"), Vector2{416, 600}, {},
                                             "Notice", settings);
    MarkupView& view = *object.GetComponent<MarkupView>();
    ASSERT_TRUE(Settled(view));
    ASSERT_EQ(view.Nodes().size(), 5u);
    EXPECT_EQ(Node(view, 0).GetLook(), MarkupNode::Look::ImagePlaceholder) << "the long body was cut off";
    int shown = 0;
    // The pictures may arrive in any order, so the test counts how many are shown and does not say
    // which.
    for (std::size_t i = 1; i < 5; ++i) shown += Node(view, i).GetLook() == MarkupNode::Look::Block ? 1 : 0;
    EXPECT_EQ(shown, 2);
}

TEST_F(MarkupViewTest, AtMostTheLimitOfPicturesIsFetchedAtOnceTheRestInTurn) {
    constexpr int kPictures = 10;
    const std::string png = Bytes(markup_testing::MakePng(4, 4));
    std::string page;
    for (int i = 0; i < kPictures; ++i) {
        const std::string path = "/p" + std::to_string(i) + ".png";
        page += "<img src='" + path + "'>";
        // The server keeps the answer back until ReleaseHeld(), so the number held is the number
        // of fetches under way.
        TestResponse held = TestResponse::Held(TestResponse::Text(200, png));
        server.Respond("GET", path, held);
    }
    server.Respond("GET", "/page", TestResponse::Text(200, page));
    MarkupViewSettings settings;
    settings.maxImageFetches = 3;
    SceneObject& object = GenerateSingleView(http, receiverObject, server.Url("/page"), Vector2{416, 600}, {},
                                             "Notice", settings);
    MarkupView& view = *object.GetComponent<MarkupView>();
    std::size_t released = 0;
    while (released < kPictures) {
        // The rounds are 3, 3, 3 and 1: after nine pictures only one is left, so waiting for three
        // would time out.
        const std::size_t expected = std::min<std::size_t>(3, kPictures - released);
        ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == expected; })) << released;
        EXPECT_LE(view.ActiveImageFetches(), 3);
        // No fourth fetch starts while three are held.
        engine.RunFrames(3);
        EXPECT_EQ(server.HeldCount(), expected);
        // The page itself is the 1. The first round gives 1 + 0 + 3 = 4 requests, the last 1 + 9 +
        // 1 = 11.
        EXPECT_EQ(server.ReceivedCount(), 1 + released + expected);
        server.ReleaseHeld();
        released += expected;
        // Pictures still waiting for their turn count as pending too, so the number goes 7, 4, 1,
        // 0. Waiting for it here keeps the rounds apart.
        ASSERT_TRUE(RunUntil([&] { return view.PendingImages() == static_cast<int>(kPictures - released); }));
    }
    ASSERT_TRUE(Settled(view));
    for (std::size_t i = 0; i < kPictures; ++i) EXPECT_EQ(Node(view, i).GetLook(), MarkupNode::Look::Block) << i;
}

TEST_F(MarkupViewTest, ANewPageDropsTheOldPagesPictureFetches) {
    server.Respond("GET", "/first", TestResponse::Text(200, "<a href='/second'>next</a><img src='/slow.png'>"));
    server.Respond("GET", "/slow.png", TestResponse::Held());
    server.Respond("GET", "/second", TestResponse::Text(200, "<p>second</p>"));
    MarkupView& view = Show("/first");
    // The picture must be under way before the link is tapped, or there would be no transfer to
    // give up.
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    Node(view, 0).Tap();
    // The old picture's answer is held for good, so the view can settle only if the fetch no
    // longer counts as pending.
    ASSERT_TRUE(Settled(view));
    EXPECT_EQ(Kinds(view), (std::vector<std::string>{"paragraph second"}));
    EXPECT_TRUE(server.WaitForAbandoned(1)) << "the old picture's transfer was given up";
}

}  // namespace
