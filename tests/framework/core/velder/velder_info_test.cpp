// The information view through the framework object: its requests carry the
// framework's fields and pass its answer classification.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/markup/markup_node.h"
#include "platform/markup/markup_view.h"
#include "platform/markup/markup_view_events.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_label.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using platform::markup::MarkupView;

// Both the address given to Info_Show and the path registered on the test server come from here,
// so the path filters below compare like with like.
constexpr const char* kNoticePath = "/tq_mirlo/notice.php";

// Sits on the scroll object and turns each view event into a short string. One vector comparison
// then checks the kind, the order and the number of events; a failure with code 599 is recorded as
// "failed 599".
class Receiver final : public platform::Component, public platform::markup::MarkupViewEvents {
public:
    explicit Receiver(platform::SceneObject& owner) : Component(owner) {}
    void OnMarkupPageShown(platform::SceneObject&, const std::string&) override { events.push_back("shown"); }
    void OnMarkupPageFailed(platform::SceneObject&, const std::string&, int code, const std::string&) override {
        events.push_back("failed " + std::to_string(code));
    }
    std::vector<std::string> events;
};

// Declaration order matters here: receiver is initialised from scroll, so scroll has to come
// first. The scroll object is created with the fixture, before any framework is started, which
// lets the last test use it without one.
struct InfoShow : VelderFixture {
    int maintenanceActions = 0;
    platform::SceneObject& scroll = platform::CreateScrollView(engine, "InfoScroll", {320, 480});
    Receiver& receiver = scroll.AddComponent<Receiver>();

    // Info_Show is called for its effect, so the view it made is looked up under the scroll object
    // by the name passed in. A framework has to be running first, because without one no object
    // named "Notice" appears.
    MarkupView& ShowNotice() {
        Velder::Info_Show(scroll, Url(kNoticePath), "Notice");
        platform::SceneObject* view = scroll.FindInHierarchy("Notice");
        EXPECT_NE(view, nullptr);
        return *view->GetComponent<MarkupView>();
    }
    // Leaving the Loading state covers success and failure alike, so a true result only means the
    // outcome is known. Callers read receiver.events to learn which it was.
    bool Settled(const MarkupView& view) {
        return RunUntil([&] { return view.GetState() != MarkupView::State::Loading; });
    }
};

TEST_F(InfoShow, PageRequestsCarryTheFrameworksAuthorization) {
    StartLoggedOn("token-1");
    server.Respond("GET", kNoticePath, TestResponse::Text(200, "<h2>Notice</h2><p>Servers are fine.</p>"));
    MarkupView& view = ShowNotice();
    ASSERT_TRUE(Settled(view));
    EXPECT_EQ(receiver.events, (std::vector<std::string>{"shown"}));
    // The heading and the paragraph make one node each, so index 1 below is the paragraph.
    ASSERT_EQ(view.Nodes().size(), 2u);
    EXPECT_EQ(view.Nodes()[1]->GetComponent<platform::TextLabel>()->Text(), "Servers are fine.");
    bool sawNotice = false;
    // The loop passes over requests for other paths. Without the sawNotice check after it, the
    // test would pass even if the notice had never been requested.
    for (const ReceivedRequest& request : server.Received()) {
        if (request.path != kNoticePath) continue;
        sawNotice = true;
        ASSERT_NE(request.Header("Authorization"), nullptr);
        EXPECT_EQ(*request.Header("Authorization"), "dG9rZW4tMQ==");  // the token, as every API call sends it
    }
    EXPECT_TRUE(sawNotice);
}

TEST_F(InfoShow, TheFrameworksFieldsGoOnlyToTheGameServersOrigin) {
    StartLoggedOn("token-1");
    // Another port on the same address is another origin.
    testing_support::TestHttpServer other;
    // A page whose <base> is on the other origin: its relative pictures are there too.
    server.Respond("GET", kNoticePath,
                   TestResponse::Text(200, "<head><base href='" + other.Url("/based/") + "'></head>"
                                           "<img src='" + Url("/tq_mirlo/own.png") + "' alt='own'>"
                                           "<img src='" + other.Url("/far.png") + "' alt='far'>"
                                           "<img src='near.png' alt='based'><a href='" + other.Url("/page") +
                                           "'>away</a>"));
    server.Respond("GET", "/tq_mirlo/own.png", TestResponse::Text(200, "not decoded; only its request counts"));
    other.Respond("GET", "/far.png", TestResponse::Text(200, "not decoded either"));
    other.Respond("GET", "/based/near.png", TestResponse::Text(200, "nor this"));
    MarkupView& view = ShowNotice();
    // The picture requests are what this test examines, so it waits for the pending images to
    // reach zero as well as for the page to leave Loading.
    ASSERT_TRUE(RunUntil([&] { return view.GetState() != MarkupView::State::Loading && view.PendingImages() == 0; }));
    ASSERT_EQ(receiver.events, (std::vector<std::string>{"shown"}));

    // Two pictures resolve to the other origin: far.png by its full address and near.png through
    // the base. The link to /page must not be fetched; a request for it would make the count
    // three.
    ASSERT_EQ(other.ReceivedCount(), 2u);
    std::vector<std::string> otherPaths;
    for (const ReceivedRequest& far : other.Received()) {
        SCOPED_TRACE(far.path);
        otherPaths.push_back(far.path);
        EXPECT_EQ(far.Header("Authorization"), nullptr);
        EXPECT_EQ(far.Header("Cookie"), nullptr);
        // The search text leaves off the trailing "==", so the token is also found where a header
        // carries it without padding. Every header is searched, not just the two named above.
        for (const auto& [name, value] : far.headers) EXPECT_EQ(value.find("dG9rZW4tMQ"), std::string::npos) << name;
    }
    // The two pictures may arrive in either order, so the paths are sorted before they are
    // compared.
    std::sort(otherPaths.begin(), otherPaths.end());
    EXPECT_EQ(otherPaths, (std::vector<std::string>{"/based/near.png", "/far.png"}));
    bool sawOwn = false;
    for (const ReceivedRequest& request : server.Received()) {
        if (request.path != "/tq_mirlo/own.png") continue;
        sawOwn = true;
        ASSERT_NE(request.Header("Authorization"), nullptr);
        EXPECT_EQ(*request.Header("Authorization"), "dG9rZW4tMQ==");
    }
    EXPECT_TRUE(sawOwn);
}

TEST_F(InfoShow, AnswersPassTheFrameworksClassification) {
    // Each row gives the status the page is answered with and the one reaction expected: 599 runs
    // the maintenance action once and starts no refresh, while 401 starts a refresh and runs no
    // maintenance action.
    const struct {
        const char* name;
        int status;
        int maintenanceActions;
        bool refreshStarts;
    } rows[] = {
        {"maintenance runs the maintenance action", 599, 1, false},
        {"unauthorized starts a token refresh", 401, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a newly started framework, so what the previous answer set off does not
        // carry over into this one.
        Stop();
        StartLoggedOn();
        maintenanceActions = 0;
        // The co_return makes this lambda a coroutine, which it must be to return a FrameTask. The
        // increment runs when the task runs, hence the extra frames before the count is checked.
        Velder::Maintenance_SetOnMaintenance([this]() -> platform::FrameTask {
            ++maintenanceActions;
            co_return;
        });
        // The refresh answer is held back, so a refresh that starts stays unanswered while its
        // request is counted; ReleaseHeld lets it go at the end of the round.
        server.Respond("*", kRefreshPath, TestResponse::Held());
        // Requests are compared with this starting count rather than with zero, so refresh
        // requests received before the page is shown do not count.
        const std::size_t refreshesBefore = CountReceived(kRefreshPath);
        receiver.events.clear();
        server.Respond("GET", kNoticePath, TestResponse::Text(row.status, "<p>not shown</p>"));
        MarkupView& view = ShowNotice();
        ASSERT_TRUE(Settled(view));
        for (int i = 0; i < 3; ++i) Frame();  // committed maintenance tasks run
        EXPECT_EQ(receiver.events, (std::vector<std::string>{"failed " + std::to_string(row.status)}));
        EXPECT_EQ(maintenanceActions, row.maintenanceActions);
        // A refresh that is expected may take further frames to reach the server, so that case
        // waits. The other case compares the counts after the three frames above.
        if (row.refreshStarts)
            EXPECT_TRUE(RunUntil([&] { return CountReceived(kRefreshPath) > refreshesBefore; }));
        else
            EXPECT_EQ(CountReceived(kRefreshPath), refreshesBefore);
        server.ReleaseHeld();
        // Drop this round's view so the next one is found by name.
        engine.Destroy(view.Owner());
        Frame();
    }
}

// Nothing starts the framework here, so the call must return without creating a view under the
// scroll object.
TEST_F(InfoShow, WithoutAFrameworkOnlyAWarningIsLogged) {
    Velder::Info_Show(scroll, Url(kNoticePath), "Notice");
    EXPECT_EQ(scroll.FindInHierarchy("Notice"), nullptr);
}

}  // namespace
}  // namespace velder_testing
