#pragma once

#include <string>

#include "platform/platform_export.h"

namespace platform {
class SceneObject;
}

namespace platform::markup {

// What a markup view tells the object that receives its events. A component
// of that object implements it; every call comes on the main thread, from
// the view's own frame task.
class VELDER_PLATFORM_EXPORT MarkupViewEvents {
public:
    virtual ~MarkupViewEvents() = default;

    // The page at `url` is shown (its pictures may still be loading).
    virtual void OnMarkupPageShown(SceneObject& /*view*/, const std::string& /*url*/) {}
    // The page at `url` could not be shown; the view shows a short error text.
    virtual void OnMarkupPageFailed(SceneObject& /*view*/, const std::string& /*url*/, int /*code*/,
                                    const std::string& /*reason*/) {}
    // A link to another site (or not to a web page) was tapped; the view
    // never loads it. What to do with it is the receiver's choice.
    virtual void OnMarkupLinkOutside(SceneObject& /*view*/, const std::string& /*url*/) {}
};

}  // namespace platform::markup
