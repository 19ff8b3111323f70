/*
 * Reads both positions from the owning object on each call, so this component stores just a size.
 */
#include "platform/ui/layout_rect.h"

#include "platform/engine/scene_object.h"

namespace platform {

LayoutRect::LayoutRect(SceneObject& owner, Vector2 size) : Component(owner), size_(size) {}

Vector2 LayoutRect::Position() const { return Owner().LocalPosition(); }

Vector2 LayoutRect::WorldPosition() const { return Owner().WorldPosition(); }

}  // namespace platform
