#pragma once

#include <functional>

#include "platform/engine/component.h"
#include "platform/platform_export.h"
#include "platform/ui/sprite.h"

namespace platform {

// A UI image of a scene object: shows one sprite, or none. Main thread only.
class VELDER_PLATFORM_EXPORT Image final : public Component {
public:
    using ChangeListener = std::function<void(const Image& image)>;

    explicit Image(SceneObject& owner, SpriteRef sprite = nullptr);

    const SpriteRef& GetSprite() const { return sprite_; }
    void SetSprite(SpriteRef sprite);
    // True when the image shows exactly this sprite object; never for no sprite.
    bool Shows(const SpriteRef& sprite) const { return sprite && sprite_ == sprite; }

    // Called after every SetSprite, e.g. by the headless driver to print effects.
    void SetChangeListener(ChangeListener listener) { listener_ = std::move(listener); }

private:
    SpriteRef sprite_;
    ChangeListener listener_;
};

}  // namespace platform
