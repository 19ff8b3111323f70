#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/component.h"

namespace platform {

class Engine;

// A named object of the scene holding components. Created, found and
// destroyed through the Engine.
class SceneObject {
public:
    SceneObject(Engine& engine, std::string name) : engine_(&engine), name_(std::move(name)) {}
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& Name() const { return name_; }
    Engine& GetEngine() const { return *engine_; }
    bool IsKeptAcrossScenes() const { return keepAcrossScenes_; }
    bool IsDestroyPending() const { return destroyPending_; }

    template <class T, class... Args>
    T& AddComponent(Args&&... args) {
        auto component = std::make_unique<T>(*this, std::forward<Args>(args)...);
        T& ref = *component;
        components_.push_back(std::move(component));
        return ref;
    }

    template <class T>
    T* GetComponent() const {
        for (const auto& c : components_)
            if (auto* typed = dynamic_cast<T*>(c.get())) return typed;
        return nullptr;
    }

    const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }

private:
    friend class Engine;
    Engine* engine_;
    std::string name_;
    std::vector<std::unique_ptr<Component>> components_;
    bool keepAcrossScenes_ = false;
    bool destroyPending_ = false;
};

}  // namespace platform
