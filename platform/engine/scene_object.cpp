/*
 * Changes the parent pointer and the parent's child list together, and finds names and world
 * positions by walking those links; SetParent rejects cycles before touching a link, since a cycle
 * would keep the walks from ending.
 */
#include "platform/engine/scene_object.h"

#include <algorithm>

namespace platform {

bool SceneObject::IsAncestorOf(const SceneObject& other) const {
    for (const SceneObject* p = other.parent_; p; p = p->parent_)
        if (p == this) return true;
    return false;
}

bool SceneObject::SetParent(SceneObject* parent, ParentChange change) {
    if (parent == this || (parent && IsAncestorOf(*parent))) return false;
    // Taken before the links change: an object at world (5, 5) moved under a parent at (3, 1) gets
    // local (2, 4).
    const Vector2 world = WorldPosition();
    if (parent_) std::erase(parent_->children_, this);
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    if (change == ParentChange::KeepWorldPosition)
        position_ = parent_ ? world - parent_->WorldPosition() : world;
    return true;
}

SceneObject* SceneObject::FindInHierarchy(std::string_view name) {
    // An object awaiting destruction is passed over, but its children are still searched.
    if (name_ == name && !destroyPending_) return this;
    for (SceneObject* child : children_)
        if (SceneObject* found = child->FindInHierarchy(name)) return found;
    return nullptr;
}

Vector2 SceneObject::WorldPosition() const {
    Vector2 world = position_;
    for (const SceneObject* p = parent_; p; p = p->parent_) world = world + p->position_;
    return world;
}

void SceneObject::detachFromHierarchy() {
    if (parent_) std::erase(parent_->children_, this);
    parent_ = nullptr;
    // Children become roots with their local positions unchanged, so their world positions lose
    // this object's share.
    for (SceneObject* child : children_) child->parent_ = nullptr;
    children_.clear();
}

}  // namespace platform
