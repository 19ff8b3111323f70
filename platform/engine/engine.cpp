/*
 * Owns the scene objects and drives them frame by frame, with separate passes for Start(),
 * Update() and frame tasks. During a frame, Destroy() and LoadScene() only leave marks,
 * destroyPending_ and pendingScene_, and endOfFrame() acts on them. Removal waits until then so
 * that the passes can index objects_ without an element vanishing under them. The event queue is
 * shared between threads and has its own lock.
 */
#include "platform/engine/engine.h"

#include <algorithm>

#include "platform/log/log.h"

namespace platform {

Engine::~Engine() {
    // Components may refer to each other while stopping; stop every task first.
    for (auto& object : objects_)
        for (auto& component : object->components_) component->runner_.StopAll();
    objects_.clear();
}

SceneObject& Engine::CreateObject(std::string name) {
    // Each object has its own allocation, so references to it survive growth of the vector.
    objects_.push_back(std::make_unique<SceneObject>(*this, std::move(name)));
    return *objects_.back();
}

SceneObject* Engine::FindObject(const std::string& name) const {
    // Searches in creation order, so among live objects with the same name the oldest wins.
    for (const auto& object : objects_)
        if (!object->destroyPending_ && object->name_ == name) return object.get();
    return nullptr;
}

SceneObject& Engine::FindOrCreateObject(const std::string& name) {
    if (auto* found = FindObject(name)) return *found;
    return CreateObject(name);
}

void Engine::Destroy(SceneObject& object) {
    markDestroyed(object);
    // Outside a frame the object is gone when this returns, and the caller's reference with it.
    if (!inFrame_) endOfFrame();
}

void Engine::markDestroyed(SceneObject& object) {
    object.destroyPending_ = true;
    for (SceneObject* child : object.children_) markDestroyed(*child);
}

void Engine::RegisterScene(std::string name, SceneBuilder builder) { scenes_[std::move(name)] = std::move(builder); }

bool Engine::LoadScene(const std::string& name) {
    if (!scenes_.contains(name)) {
        Log::Error("scene not registered: " + name);
        return false;
    }
    // A second request in the same frame replaces the first.
    pendingScene_ = name;
    if (!inFrame_) endOfFrame();
    return true;
}

void Engine::PostNativeEvent(std::string objectName, std::string param) {
    std::lock_guard lock(eventsMutex_);
    events_.emplace_back(std::move(objectName), std::move(param));
    eventsPosted_.store(true, std::memory_order_release);
}

void Engine::RunFrame() {
    inFrame_ = true;
    ++frameCount_;
    for (auto& object : objects_)
        for (auto& component : object->components_) component->runner_.BeginFrame();
    deliverNativeEvents();
    // Index loops: a hook may create objects or add components, which take
    // part from the next frame on (or, for Start, later in this one).
    for (std::size_t o = 0; o < objects_.size(); ++o) {
        auto& object = *objects_[o];
        for (std::size_t c = 0; c < object.components_.size(); ++c) {
            auto& component = *object.components_[c];
            if (!component.started_) {
                component.started_ = true;
                component.Start();
            }
        }
    }
    for (std::size_t o = 0; o < objects_.size(); ++o) {
        auto& object = *objects_[o];
        // An object destroyed during an earlier pass gets no Update(), though it exists until the
        // end of the frame.
        if (object.destroyPending_) continue;
        for (std::size_t c = 0; c < object.components_.size(); ++c) {
            auto& component = *object.components_[c];
            // A component added during this pass has not been started, so it waits for the next
            // frame.
            if (component.started_) component.Update();
        }
    }
    for (std::size_t o = 0; o < objects_.size(); ++o) {
        auto& object = *objects_[o];
        if (object.destroyPending_) continue;
        for (std::size_t c = 0; c < object.components_.size(); ++c) {
            auto& component = *object.components_[c];
            if (component.started_) component.runner_.AdvanceFrame();
        }
    }
    // inFrame_ is still true here, so a destructor or scene builder that calls Destroy() or
    // LoadScene() only leaves a mark, which the loop in endOfFrame() picks up.
    endOfFrame();
    inFrame_ = false;
}

void Engine::deliverNativeEvents() {
    // Most frames have none: one load instead of a lock.
    if (!eventsPosted_.load(std::memory_order_acquire)) return;
    std::vector<std::pair<std::string, std::string>> events;
    {
        std::lock_guard lock(eventsMutex_);
        // Takes the whole queue at once, so handlers run without the lock. An event posted by a
        // handler lands in the emptied queue and waits for the next frame.
        events.swap(events_);
        eventsPosted_.store(false, std::memory_order_relaxed);
    }
    for (auto& [name, param] : events) {
        // Looked up for each event, because an earlier handler may have destroyed the object.
        SceneObject* object = FindObject(name);
        if (!object) continue;
        for (std::size_t c = 0; c < object->components_.size(); ++c) object->components_[c]->OnNativeEvent(param);
    }
}

void Engine::endOfFrame() {
    // Destruction and scene changes may cascade (a destructor marking another
    // object); repeat until nothing is pending.
    for (;;) {
        bool destroyed = false;
        for (std::size_t i = 0; i < objects_.size();) {
            if (objects_[i]->destroyPending_) {
                // Leaves the list before it is destroyed, so a destructor that searches the engine
                // cannot find it. The index stays put, as the next object has moved into this
                // slot.
                auto doomed = std::move(objects_[i]);
                objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(i));
                for (auto& component : doomed->components_) component->runner_.StopAll();
                doomed->detachFromHierarchy();
                doomed.reset();
                destroyed = true;
            } else {
                ++i;
            }
        }
        if (pendingScene_) {
            std::string name = std::move(*pendingScene_);
            // Cleared before the builder runs, so that a scene requested by the builder is not
            // wiped out.
            pendingScene_.reset();
            switchScene(name);
            continue;
        }
        if (!destroyed) break;
    }
}

void Engine::switchScene(const std::string& name) {
    // An object stays when it or one of its ancestors is kept.
    for (auto& object : objects_) {
        bool kept = false;
        for (const SceneObject* o = object.get(); o && !kept; o = o->parent_) kept = o->keepAcrossScenes_;
        if (!kept) object->destroyPending_ = true;
    }
    for (std::size_t i = 0; i < objects_.size();) {
        if (objects_[i]->destroyPending_) {
            auto doomed = std::move(objects_[i]);
            objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(i));
            for (auto& component : doomed->components_) component->runner_.StopAll();
            doomed->detachFromHierarchy();
        } else {
            ++i;
        }
    }
    activeScene_ = name;
    // Runs last, when the old scene's objects are gone and ActiveScene() gives the new name. The
    // lookup finds its entry because LoadScene() accepts registered names only.
    scenes_.at(name)(*this);
}

}  // namespace platform
