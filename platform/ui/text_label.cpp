#include "platform/ui/text_label.h"

namespace platform {

TextLabel::TextLabel(SceneObject& owner, std::string text) : Component(owner), text_(std::move(text)) {}

void TextLabel::SetText(std::string text) {
    text_ = std::move(text);
    // A copy: the listener may replace itself.
    if (const ChangeListener listener = listener_) listener(*this);
}

}  // namespace platform
