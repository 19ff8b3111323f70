#pragma once

#include <string>

#include "platform/engine/component.h"
#include "platform/engine/vector2.h"
#include "platform/platform_export.h"

namespace platform {

class Engine;

// A UI object that scrolls its content vertically. The content is the
// descendant named "Content"; scrolling moves it up inside the view.
//
// The default scroll view, as CreateScrollView builds it, is three objects:
// the view itself (layout rectangle and this component), a child "Viewport"
// of the same size that clips, and its child "Content", as tall as what it
// holds.
class VELDER_PLATFORM_EXPORT ScrollView final : public Component {
public:
    explicit ScrollView(SceneObject& owner) : Component(owner) {}

    // The "Content" object, or nullptr when the hierarchy has none.
    SceneObject* Content() const;
    // Scrolls so that `offset` pixels of the content are above the view's
    // top edge, clamped to what the content's height allows.
    void ScrollTo(float offset);
    float ScrollOffset() const { return offset_; }

private:
    float offset_ = 0;
};

// Builds a default scroll view named `name` of the given size at the scene's root.
VELDER_PLATFORM_EXPORT SceneObject& CreateScrollView(Engine& engine, std::string name, Vector2 size);

}  // namespace platform
