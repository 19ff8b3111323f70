#include "platform/webview/headless_web_view.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::HeadlessWebView;
using platform::WebViewCall;

// One step on the history: load or navigate to a URL, or move back/forward.
struct Step {
    enum class Op { Load, Navigate, Back, Forward } op;
    std::string url;
};

struct HistoryCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> entries;
    std::size_t index;
    bool canGoBack;
    bool canGoForward;
};

void apply(HeadlessWebView& view, const Step& step) {
    switch (step.op) {
    case Step::Op::Load: view.Load(step.url); break;
    case Step::Op::Navigate: view.NavigateByPage(step.url); break;
    case Step::Op::Back: view.GoBack(); break;
    case Step::Op::Forward: view.GoForward(); break;
    }
}

Step load(std::string url) { return {Step::Op::Load, std::move(url)}; }
Step navigate(std::string url) { return {Step::Op::Navigate, std::move(url)}; }
const Step back{Step::Op::Back, {}};
const Step forward{Step::Op::Forward, {}};

class HistoryModel : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryModel, FollowsLoadsBackAndForward) {
    const auto& c = GetParam();
    HeadlessWebView view;
    for (const auto& step : c.steps) apply(view, step);
    EXPECT_EQ(view.History(), c.entries);
    if (!c.entries.empty()) {
        EXPECT_EQ(view.HistoryIndex(), c.index);
        EXPECT_EQ(view.CurrentUrl(), c.entries[c.index]);
    } else {
        EXPECT_EQ(view.CurrentUrl(), std::nullopt);
    }
    EXPECT_EQ(view.CanGoBack(), c.canGoBack);
    EXPECT_EQ(view.CanGoForward(), c.canGoForward);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryModel,
    ::testing::Values(
        HistoryCase{"Empty", {}, {}, 0, false, false},
        HistoryCase{"BackOnEmptyDoesNothing", {back, forward}, {}, 0, false, false},
        HistoryCase{"OnePage", {load("a")}, {"a"}, 0, false, false},
        HistoryCase{"TwoPages", {load("a"), load("b")}, {"a", "b"}, 1, true, false},
        HistoryCase{"Back", {load("a"), load("b"), back}, {"a", "b"}, 0, false, true},
        HistoryCase{"BackPastTheStartStays", {load("a"), load("b"), back, back, back}, {"a", "b"}, 0, false, true},
        HistoryCase{"BackThenForward", {load("a"), load("b"), back, forward}, {"a", "b"}, 1, true, false},
        HistoryCase{"ForwardPastTheEndStays", {load("a"), load("b"), forward}, {"a", "b"}, 1, true, false},
        HistoryCase{"LoadDropsForwardEntries",
                    {load("a"), load("b"), load("c"), back, back, load("d")},
                    {"a", "d"},
                    1,
                    true,
                    false},
        HistoryCase{"PageNavigationDropsForwardEntriesToo",
                    {load("a"), load("b"), back, navigate("x")},
                    {"a", "x"},
                    1,
                    true,
                    false},
        HistoryCase{"SameUrlAgainIsANewEntry", {load("a"), load("a")}, {"a", "a"}, 1, true, false},
        HistoryCase{"MiddleOfThree", {load("a"), load("b"), load("c"), back}, {"a", "b", "c"}, 1, true, true}),
    [](const ::testing::TestParamInfo<HistoryCase>& p) { return std::string(p.param.name); });

TEST(HeadlessWebView, RecordsEveryCallInOrderAndTellsTheListener) {
    HeadlessWebView view;
    std::vector<WebViewCall> heard;
    view.SetCallListener([&](const WebViewCall& call) { heard.push_back(call); });

    platform::WebViewOptions options;
    options.userAgent = "agent";
    view.Configure(options);
    view.Load("http://h/a");
    view.SetVisibility(HeadlessWebView::Visibility::Shown);
    view.SetMargins({0, 0, 0, 216});
    view.NavigateByPage("http://h/b");
    view.GoBack();
    view.GoBack();
    view.GoForward();
    view.SetVisibility(HeadlessWebView::Visibility::Hidden);

    using K = WebViewCall::Kind;
    const std::vector<WebViewCall> expected{{K::Configure, "", {}, options},
                                            {K::Load, "http://h/a", {}, {}},
                                            {K::Show, "", {}, {}},
                                            {K::Margins, "", {0, 0, 0, 216}, {}},
                                            {K::PageNavigation, "http://h/b", {}, {}},
                                            {K::Back, "http://h/a", {}, {}},
                                            {K::Back, "http://h/a", {}, {}},
                                            {K::Forward, "http://h/b", {}, {}},
                                            {K::Hide, "", {}, {}}};
    EXPECT_EQ(view.Calls(), expected);
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(view.LoadedUrls(), std::vector<std::string>{"http://h/a"});
    EXPECT_EQ(view.CurrentMargins(), (platform::WebViewMargins{0, 0, 0, 216}));
    EXPECT_EQ(view.CurrentVisibility(), HeadlessWebView::Visibility::Hidden);
    EXPECT_EQ(view.CurrentOptions(), options);
}

TEST(HeadlessWebView, PagePostsCarryTheCurrentPageUrl) {
    HeadlessWebView view;
    std::vector<std::pair<std::string, std::string>> posts;
    view.Attach([&](std::string url, std::string message) { posts.emplace_back(std::move(url), std::move(message)); });
    view.PostFromPage("before any page");
    view.Load("http://h/a");
    view.PostFromPage("one");
    view.NavigateByPage("http://other/b");
    view.PostFromPage("two");
    view.PostFromPageAt("http://frame/c", "three");
    EXPECT_EQ(
        posts,
        (std::vector<std::pair<std::string, std::string>>{
            {"", "before any page"}, {"http://h/a", "one"}, {"http://other/b", "two"}, {"http://frame/c", "three"}}));
}

}  // namespace
