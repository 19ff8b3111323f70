#pragma once

#include <functional>
#include <string>

#include "platform/engine/component.h"
#include "platform/platform_export.h"

namespace platform {

// A UI text label of a scene object. Main thread only.
class VELDER_PLATFORM_EXPORT TextLabel final : public Component {
public:
    using ChangeListener = std::function<void(const TextLabel& label)>;

    explicit TextLabel(SceneObject& owner, std::string text = {});

    const std::string& Text() const { return text_; }
    void SetText(std::string text);

    // Called after every SetText, e.g. by the headless driver to print effects.
    void SetChangeListener(ChangeListener listener) { listener_ = std::move(listener); }

private:
    std::string text_;
    ChangeListener listener_;
};

}  // namespace platform
