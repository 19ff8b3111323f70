/*
 * Scrolls by moving the content object, and builds the hierarchy this relies on. ScrollTo finds
 * the content and reads both layout rectangles on each call, so a changed height counts from the
 * next scroll.
 */
#include "platform/ui/scroll_view.h"

#include <algorithm>

#include "platform/engine/engine.h"
#include "platform/ui/layout_rect.h"

namespace platform {

SceneObject* ScrollView::Content() const { return Owner().FindInHierarchy("Content"); }

void ScrollView::ScrollTo(float offset) {
    SceneObject* content = Content();
    if (!content) return;
    float limit = 0;
    const auto* viewRect = Owner().GetComponent<LayoutRect>();
    const auto* contentRect = content->GetComponent<LayoutRect>();
    // A view 100 high over content 250 high gives a limit of 150; shorter content gives 0, as does
    // a missing rectangle.
    if (viewRect && contentRect) limit = std::max(0.0f, contentRect->Size().y - viewRect->Size().y);
    offset_ = std::clamp(offset, 0.0f, limit);
    content->SetLocalPosition({content->LocalPosition().x, -offset_});
}

SceneObject& CreateScrollView(Engine& engine, std::string name, Vector2 size) {
    SceneObject& view = engine.CreateObject(std::move(name));
    view.AddComponent<LayoutRect>(size);
    view.AddComponent<ScrollView>();
    SceneObject& viewport = engine.CreateObject("Viewport");
    viewport.AddComponent<LayoutRect>(size);
    viewport.SetParent(&view, SceneObject::ParentChange::KeepLocalPosition);
    SceneObject& content = engine.CreateObject("Content");
    // With height 0 the scroll limit stays 0 until the content gets its real size.
    content.AddComponent<LayoutRect>(Vector2{size.x, 0});
    content.SetParent(&viewport, SceneObject::ParentChange::KeepLocalPosition);
    return view;
}

}  // namespace platform
