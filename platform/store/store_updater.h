#pragma once

#include "platform/engine/component.h"
#include "platform/platform_export.h"
#include "platform/store/local_store.h"

namespace platform::store {

// Pumps the local store once per frame, so its reports reach the app on the
// main thread at a fixed point of the frame. The store must outlive it.
class VELDER_PLATFORM_EXPORT StoreUpdater final : public Component {
public:
    StoreUpdater(SceneObject& owner, LocalStore& store) : Component(owner), store_(&store) {}

    void Update() override { store_->Pump(); }

private:
    LocalStore* store_;
};

}  // namespace platform::store
