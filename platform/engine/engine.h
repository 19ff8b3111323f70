#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/engine/scene_object.h"
#include "platform/platform_export.h"

namespace platform {

// The engine stand-in: scene objects with components, scenes built by name,
// and the frame loop.
//
// RunFrame() is one frame: native events queued since the last frame are
// delivered to their objects; every component added since the last frame gets
// Start(); every component gets Update(); every component's frame tasks are
// advanced; then objects marked for destruction are destroyed and a requested
// scene change happens (objects not kept across scenes are destroyed and the
// scene's builder runs). Everything here runs on the main thread, except
// PostNativeEvent, which any thread may call.
class VELDER_PLATFORM_EXPORT Engine {
public:
    enum class Mode { Play, Editor };
    using SceneBuilder = std::function<void(Engine&)>;

    explicit Engine(const Clock& clock, Mode mode = Mode::Play) : clock_(&clock), mode_(mode) {}
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const Clock& GetClock() const { return *clock_; }
    bool IsPlayMode() const { return mode_ == Mode::Play; }
    std::uint64_t FrameCount() const { return frameCount_; }
    // True while RunFrame() runs (hooks, components, frame tasks).
    bool IsInFrame() const { return inFrame_; }

    SceneObject& CreateObject(std::string name);
    // The first live object with that name, if any.
    SceneObject* FindObject(const std::string& name) const;
    SceneObject& FindOrCreateObject(const std::string& name);
    // Destroyed, with its descendants, at the end of the current frame (at
    // once when no frame runs).
    void Destroy(SceneObject& object);
    void KeepAcrossScenes(SceneObject& object) { object.keepAcrossScenes_ = true; }
    std::size_t ObjectCount() const { return objects_.size(); }

    void RegisterScene(std::string name, SceneBuilder builder);
    // Loads at the end of the current frame (at once when no frame runs).
    // Returns false for a scene that was never registered.
    bool LoadScene(const std::string& name);
    const std::string& ActiveScene() const { return activeScene_; }

    // Queues a text event for the object of that name; delivered at the start
    // of the next frame on the main thread. Events for missing objects are dropped.
    void PostNativeEvent(std::string objectName, std::string param);

    void RunFrame();
    void RunFrames(int count) {
        for (int i = 0; i < count; ++i) RunFrame();
    }

private:
    void deliverNativeEvents();
    void markDestroyed(SceneObject& object);
    void endOfFrame();
    void switchScene(const std::string& name);

    const Clock* clock_;
    Mode mode_;
    std::vector<std::unique_ptr<SceneObject>> objects_;
    std::map<std::string, SceneBuilder> scenes_;
    std::string activeScene_;
    std::optional<std::string> pendingScene_;
    std::uint64_t frameCount_ = 0;
    bool inFrame_ = false;

    std::mutex eventsMutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::atomic<bool> eventsPosted_{false};  // events_ is not empty
};

}  // namespace platform
