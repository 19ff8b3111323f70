#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/dispatcher/dispatcher_handle.h"
#include "framework/core/dispatcher/i_frame_task_updater.h"
#include "framework/core/dispatcher/native_observers.h"
#include "framework/framework_export.h"
#include "platform/engine/component.h"

namespace VelderFramework {

// The single place where frame tasks start on the main thread.
//
// Any thread may Commit; the per-frame step (Update) takes a snapshot of the
// queue under the lock and starts each task in commit order through this
// component's runner, which takes the first step at once and advances the task
// once per frame afterwards. A task committed while the snapshot is being
// started (by a first step, or by another thread) waits for the next frame.
// The lock is re-entrant so that a first step may commit on the main thread.
// Destroy() (or the object's destruction) stops it at once: queued tasks are
// dropped, tasks of the snapshot not yet started stay unstarted, and later
// commits through a Handle() are refused.
//
// The dispatcher also receives the platform's native text events for its
// scene object and relays them to the observers registered by key.
class VELDER_FRAMEWORK_EXPORT VelderMainthreadDispatcher final : public platform::Component, public IFrameTaskUpdater {
public:
    static constexpr std::string_view kObjectName = "VelderMainthreadDispatcher";

    explicit VelderMainthreadDispatcher(platform::SceneObject& owner);
    ~VelderMainthreadDispatcher() override;

    void Commit(FrameTask task) override;
    void Commit(std::vector<FrameTask> tasks) override;
    void Destroy() override;

    void Update() override;

    static void AddNativeObserver(const std::string& key, NativeEventHandler handler);
    void OnNativeEvent(std::string_view param) override;

    // Committed tasks that have not started yet.
    std::size_t QueuedCount() const;
    // A commit target that stays safe to use after this dispatcher is gone.
    DispatcherHandle Handle() const { return DispatcherHandle(queue_); }

private:
    static NativeObserverMap& nativeObserver();

    // The queue (frameTasks under lockObj), shared with the handles.
    std::shared_ptr<detail::CommitQueue> queue_;
};

}  // namespace VelderFramework
