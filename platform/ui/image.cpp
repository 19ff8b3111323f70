#include "platform/ui/image.h"

namespace platform {

Image::Image(SceneObject& owner, SpriteRef sprite) : Component(owner), sprite_(std::move(sprite)) {}

void Image::SetSprite(SpriteRef sprite) {
    sprite_ = std::move(sprite);
    // A copy: the listener may replace itself.
    if (const ChangeListener listener = listener_) listener(*this);
}

}  // namespace platform
