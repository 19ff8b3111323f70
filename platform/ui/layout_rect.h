#pragma once

#include "platform/engine/component.h"
#include "platform/engine/vector2.h"
#include "platform/platform_export.h"

namespace platform {

// The layout rectangle of a UI object: its owner's position is the top-left
// corner (in the parent's frame), this component gives the size.
class VELDER_PLATFORM_EXPORT LayoutRect final : public Component {
public:
    explicit LayoutRect(SceneObject& owner, Vector2 size = {});

    Vector2 Size() const { return size_; }
    void SetSize(Vector2 size) { size_ = size; }
    // Top-left corner in the parent's frame and on screen.
    Vector2 Position() const;
    Vector2 WorldPosition() const;

private:
    Vector2 size_;
};

}  // namespace platform
