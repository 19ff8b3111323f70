/*
 * Shows information pages in a scroll view of the driver's own and writes what was built from them
 * as effect lines. RunInformationLine gets the watch from Install, then either taps a node or
 * clears the old view and has the framework show a new one. The page events set reportPending_,
 * and Update, seeing the flag, lists the nodes once no images are pending.
 */
#include "apps/mirlo_headless/information_watch.h"

#include "apps/mirlo_headless/framework_host.h"
#include "apps/script/effect_lines.h"
#include "shell/constants/co.h"
#include "platform/engine/engine.h"
#include "platform/markup/markup_node.h"
#include "platform/markup/markup_view.h"
#include "platform/ui/layout_rect.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_label.h"

namespace mirlo_headless {

namespace {

// Null both when no view has been shown yet and when the object found has no MarkupView, so
// callers need one check.
platform::markup::MarkupView* ViewIn(platform::SceneObject& scroll) {
    platform::SceneObject* view = scroll.FindInHierarchy(InformationWatch::kViewName);
    return view ? view->GetComponent<platform::markup::MarkupView>() : nullptr;
}

}  // namespace

InformationWatch::InformationWatch(platform::SceneObject& owner, std::function<void(std::string)> effects)
    : Component(owner), effects_(std::move(effects)) {}

// Once the watch exists, later calls return it and ignore their size and `effects`; the function
// given first stays in use, so it must remain valid as long as the watch does.
InformationWatch& InformationWatch::Install(platform::Engine& engine, float width, float height,
                                            std::function<void(std::string)> effects) {
    if (auto* existing = engine.FindObject(kScrollObject))
        if (auto* watch = existing->GetComponent<InformationWatch>()) return *watch;
    platform::SceneObject& scroll = platform::CreateScrollView(engine, kScrollObject, {width, height});
    engine.KeepAcrossScenes(scroll);
    return scroll.AddComponent<InformationWatch>(std::move(effects));
}

void InformationWatch::Clear() {
    if (platform::SceneObject* view = Owner().FindInHierarchy(kViewName)) Owner().GetEngine().Destroy(*view);
    // Drops a listing still owed for the old page, which Update could otherwise write for the view
    // that comes next.
    reportPending_ = false;
}

// Indexes start at 0 and match those in the object lines Update writes: with three nodes, 0 to 2
// can be tapped and 3 gives false.
bool InformationWatch::Tap(std::size_t index) {
    auto* view = ViewIn(Owner());
    if (!view || index >= view->Nodes().size()) return false;
    view->Nodes()[index]->GetComponent<platform::markup::MarkupNode>()->Tap();
    return true;
}

void InformationWatch::OnMarkupPageShown(platform::SceneObject&, const std::string& url) {
    effects_(mirlo_script::InfoShownLine(url));
    reportPending_ = true;
}

void InformationWatch::OnMarkupPageFailed(platform::SceneObject&, const std::string&, int code,
                                          const std::string& reason) {
    effects_(mirlo_script::InfoFailedLine(code, reason));
    // A failed page is listed as well, so the output shows what the view holds after the failure.
    reportPending_ = true;
}

void InformationWatch::OnMarkupLinkOutside(platform::SceneObject&, const std::string& url) {
    effects_(mirlo_script::InfoOutsideLine(url));
}

void InformationWatch::Update() {
    if (!reportPending_) return;
    auto* view = ViewIn(Owner());
    // The flag stays set while images are pending, so the check repeats on each Update. A page
    // with two images is listed in the first Update that finds the count at 0.
    if (!view || view->PendingImages() > 0) return;
    reportPending_ = false;
    const auto& nodes = view->Nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const platform::SceneObject& node = *nodes[i];
        // Relies on each node having a MarkupNode and a LayoutRect, and on nodes other than links
        // and images having a TextLabel, whose text is written.
        const auto& markup = *node.GetComponent<platform::markup::MarkupNode>();
        const auto size = node.GetComponent<platform::LayoutRect>()->Size();
        const auto at = node.LocalPosition();
        // Links name their target, pictures their source.
        const auto kind = markup.Block().kind;
        std::string text = kind == platform::markup::BlockKind::Link    ? markup.Block().text + " -> " + markup.Block().url
                           : kind == platform::markup::BlockKind::Image ? markup.Block().text + " <- " + markup.Block().url
                                                                        : node.GetComponent<platform::TextLabel>()->Text();
        effects_(mirlo_script::InfoObjectLine(i, markup.KindName(), at.x, at.y, size.x, size.y, text));
    }
    // Closes the listing with its count, so a page without nodes still yields this line, with 0.
    effects_(mirlo_script::InfoDoneLine(nodes.size()));
}

std::optional<std::string> RunInformationLine(platform::Engine& engine, FrameworkHost& framework, float width,
                                              float height, const mirlo_script::ScriptLine& line,
                                              std::function<void(std::string)> effects) {
    using mirlo_script::ScriptLine;
    auto& watch = InformationWatch::Install(engine, width, height, std::move(effects));
    if (line.info == ScriptLine::InfoAction::Tap) {
        // A negative number would turn into a very large index here, which Tap refuses like any
        // other past the end.
        if (!watch.Tap(static_cast<std::size_t>(line.number)))
            return "info tap: the information view has no node " + std::to_string(line.number);
        return std::nullopt;
    }
    watch.Clear();
    const std::string url =
        line.text.find("://") == std::string::npos ? Const::CO::SERVER_URL + line.text : line.text;
    framework.ShowInformation(watch.Owner(), url, InformationWatch::kViewName);
    return std::nullopt;
}

}  // namespace mirlo_headless
