/*
 * Ties a component to its owner and its tasks to the engine's clock.
 */
#include "platform/engine/component.h"

#include "platform/engine/engine.h"

namespace platform {

Component::Component(SceneObject& owner) : owner_(&owner), runner_(owner.GetEngine().GetClock()) {}

}  // namespace platform
