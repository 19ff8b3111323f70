#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/engine/component.h"
#include "apps/script/script_line.h"
#include "platform/markup/markup_view_events.h"

namespace platform {
class Engine;
class SceneObject;
}  // namespace platform

namespace mirlo_headless {

// The receiver of the driver's information view: a component of its scroll
// view that writes the view's events as effect lines, and every built
// object once a page (with its pictures) has settled.
class InformationWatch final : public platform::Component, public platform::markup::MarkupViewEvents {
public:
    static constexpr const char* kScrollObject = "InfoScrollView";
    static constexpr const char* kViewName = "InfoView";

    InformationWatch(platform::SceneObject& owner, std::function<void(std::string)> effects);

    // The driver's scroll view (made once, of the display's size, kept across scenes).
    static InformationWatch& Install(platform::Engine& engine, float width, float height,
                                     std::function<void(std::string)> effects);
    // Drops the view shown before, so the next one is found by its name.
    void Clear();
    // Taps node `index` of the view; false when there is no such node.
    bool Tap(std::size_t index);

    void Update() override;
    void OnMarkupPageShown(platform::SceneObject& view, const std::string& url) override;
    void OnMarkupPageFailed(platform::SceneObject& view, const std::string& url, int code,
                            const std::string& reason) override;
    void OnMarkupLinkOutside(platform::SceneObject& view, const std::string& url) override;

private:
    std::function<void(std::string)> effects_;
    // Set when a page was shown or failed; its objects are written once it settles.
    bool reportPending_ = false;
};

class FrameworkHost;

// Runs an "info" script line: shows the page at the line's URL (a relative
// one on the game server) in the shell's information view of the display's
// size, through the framework, or taps a node of the view shown. A text when
// the line cannot run.
std::optional<std::string> RunInformationLine(platform::Engine& engine, FrameworkHost& framework, float width,
                                              float height, const mirlo_script::ScriptLine& line,
                                              std::function<void(std::string)> effects);

}  // namespace mirlo_headless
