#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/vector2.h"
#include "platform/platform_export.h"

namespace platform {

class Engine;

// A named object of the scene holding components. Created, found and
// destroyed through the Engine.
//
// Objects form a hierarchy: each has at most one parent and keeps its
// children in the order they were attached. The engine owns every object;
// parent and child links only point. Destroying an object destroys its
// descendants with it. A position is local to the parent's frame; the world
// position adds up the positions of every ancestor.
class VELDER_PLATFORM_EXPORT SceneObject {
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

    // ---- hierarchy ----
    enum class ParentChange { KeepLocalPosition, KeepWorldPosition };

    SceneObject* Parent() const { return parent_; }
    const std::vector<SceneObject*>& Children() const { return children_; }
    // Attaches this object under `parent` (nullptr: to the scene's root), as
    // its last child. With KeepLocalPosition the object takes the new
    // parent's coordinate frame; with KeepWorldPosition it stays where it is
    // on screen. Making an object its own ancestor is refused (returns false).
    bool SetParent(SceneObject* parent, ParentChange change = ParentChange::KeepWorldPosition);
    bool IsAncestorOf(const SceneObject& other) const;
    // The first object named `name` among this object and its descendants, in
    // depth-first order with this object first.
    SceneObject* FindInHierarchy(std::string_view name);

    Vector2 LocalPosition() const { return position_; }
    void SetLocalPosition(Vector2 position) { position_ = position; }
    Vector2 WorldPosition() const;

private:
    friend class Engine;
    void detachFromHierarchy();

    Engine* engine_;
    std::string name_;
    SceneObject* parent_ = nullptr;
    std::vector<SceneObject*> children_;
    Vector2 position_;
    std::vector<std::unique_ptr<Component>> components_;
    bool keepAcrossScenes_ = false;
    bool destroyPending_ = false;
};

}  // namespace platform
