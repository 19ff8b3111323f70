#include "platform/preferences/preference_store.h"

#include <algorithm>

namespace platform {

void PreferenceStore::DeleteAll() {
    eraseAll();
    // By id: a listener may remove itself or another one while running, and a
    // removed listener must not run.
    std::vector<ListenerId> ids;
    for (const auto& registration : listeners_) ids.push_back(registration.id);
    for (ListenerId id : ids) {
        const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                     [id](const Registration& registration) { return registration.id == id; });
        if (it == listeners_.end()) continue;
        const EraseListener listener = it->listener;
        listener();
    }
}

PreferenceStore::ListenerId PreferenceStore::AddEraseListener(EraseListener listener) {
    const ListenerId id = nextId_++;
    listeners_.push_back({id, std::move(listener)});
    return id;
}

void PreferenceStore::RemoveEraseListener(ListenerId id) {
    std::erase_if(listeners_, [id](const Registration& registration) { return registration.id == id; });
}

}  // namespace platform
