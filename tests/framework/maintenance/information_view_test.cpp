/*
 * Exercises ShowInformationView on scenes built by hand: the tests assemble a scroll view from
 * objects and components, call the function through the fixture's Show, and inspect the resulting
 * hierarchy or the error text. A usable scroll view needs a component implementing
 * MarkupViewEvents and an object named "Content", at or below it. The fixture builds a new engine
 * for each test, so object names and counts don't carry over.
 */
#include "framework/maintenance/information_view.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/markup/markup_view.h"
#include "platform/markup/markup_view_events.h"
#include "platform/ui/layout_rect.h"
#include "platform/ui/scroll_view.h"

namespace {

using platform::SceneObject;
using VelderFramework::InformationViewError;
using VelderFramework::ShowInformationView;

// Overrides nothing from the events interface; being present among the components is enough to
// meet the handler requirement.
class Receiver final : public platform::Component, public platform::markup::MarkupViewEvents {
public:
    explicit Receiver(SceneObject& owner) : Component(owner) {}
};

class Other final : public platform::Component {
public:
    explicit Other(SceneObject& owner) : Component(owner) {}
};

struct InformationView : ::testing::Test {
    // Declared before the engine because members are initialised in declaration order and the
    // engine is constructed from it.
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::HttpClient http;

    // Loads nothing reachable: these tests look at what is built, not fetched.
    SceneObject& Show(SceneObject& scrollView) {
        return ShowInformationView(http, scrollView, "http://127.0.0.1:9/notice", "Notice", "http://127.0.0.1:9/",
                                   nullptr, nullptr);
    }
    // Only InformationViewError becomes text; an exception of another type escapes and fails the
    // test. "no error" contains neither message searched for, so a call that wrongly succeeds
    // fails the test too.
    std::string ErrorOf(SceneObject& scrollView) {
        try {
            Show(scrollView);
        } catch (const InformationViewError& error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(InformationView, GoesUnderContentInItsFrameSizedAsTheScrollView) {
    SceneObject& scroll = platform::CreateScrollView(engine, "Info", {300, 500});
    scroll.SetLocalPosition({40, 60});
    scroll.AddComponent<Other>();
    scroll.AddComponent<Receiver>();  // not the first component: the first that can receive is taken
    SceneObject& view = Show(scroll);
    SceneObject* content = scroll.FindInHierarchy("Content");
    EXPECT_EQ(view.Name(), "Notice");
    EXPECT_EQ(view.Parent(), content);
    EXPECT_EQ(view.LocalPosition(), (platform::Vector2{0, 0}));
    EXPECT_EQ(view.WorldPosition(), (platform::Vector2{40, 60}));
    EXPECT_EQ(view.GetComponent<platform::LayoutRect>()->Size(), (platform::Vector2{300, 500}));
    EXPECT_NE(view.GetComponent<platform::markup::MarkupView>(), nullptr);
}

// The search by name starts at the scroll view itself, so the outer object matches before its
// child of the same name.
TEST_F(InformationView, AScrollViewNamedContentHoldsTheViewItself) {
    SceneObject& scroll = engine.CreateObject("Content");
    scroll.AddComponent<platform::LayoutRect>(platform::Vector2{10, 10});
    scroll.AddComponent<Receiver>();
    SceneObject& child = engine.CreateObject("Content");  // found later in depth-first order
    child.SetParent(&scroll);
    EXPECT_EQ(Show(scroll).Parent(), &scroll);
}

TEST_F(InformationView, AMissingPieceIsACallerErrorAndCreatesNothing) {
    SceneObject& noReceiver = platform::CreateScrollView(engine, "NoReceiver", {10, 10});
    noReceiver.AddComponent<Other>();
    SceneObject& noContent = engine.CreateObject("NoContent");
    noContent.AddComponent<Receiver>();
    // Taken once both scroll views exist, so the final comparison covers the two failing calls
    // together.
    const std::size_t objects = engine.ObjectCount();

    // The receiver is checked first, even where a "Content" object exists.
    EXPECT_NE(ErrorOf(noReceiver).find("must have a component that implements the markup view's event handler"),
              std::string::npos);
    EXPECT_NE(ErrorOf(noContent).find("must have a \"Content\" object"), std::string::npos);
    EXPECT_EQ(engine.ObjectCount(), objects);
}

}  // namespace
