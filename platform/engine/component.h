#pragma once

#include <string_view>

#include "platform/platform_export.h"
#include "platform/tasks/frame_task_runner.h"

namespace platform {

class SceneObject;

// A behaviour attached to a scene object. The engine calls Start() once before
// the component's first Update(), then Update() once per frame, and advances
// the component's frame tasks after every component's Update(). Tasks end with
// the component.
class VELDER_PLATFORM_EXPORT Component {
public:
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    virtual void Start() {}
    virtual void Update() {}
    // A text event the native side addressed to this component's object.
    virtual void OnNativeEvent(std::string_view /*param*/) {}

    SceneObject& Owner() const { return *owner_; }
    FrameTaskRunner& Tasks() { return runner_; }
    void StartFrameTask(FrameTask task) { runner_.Start(std::move(task)); }

protected:
    explicit Component(SceneObject& owner);

private:
    friend class Engine;
    SceneObject* owner_;
    FrameTaskRunner runner_;
    bool started_ = false;
};

}  // namespace platform
