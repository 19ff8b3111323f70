#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// The engine's preference store: string values by key, kept across runs.
//
// Changes live in memory until Save() writes the whole store to storage at
// once. DeleteAll() erases every key and is written at once, and then tells
// the erase listeners, so that what belongs to the app's saved state
// elsewhere (the password in secure storage) goes with it. Main thread only.
class VELDER_PLATFORM_EXPORT PreferenceStore {
public:
    using EraseListener = std::function<void()>;
    using ListenerId = int;

    virtual ~PreferenceStore() = default;

    virtual std::optional<std::string> GetString(std::string_view key) const = 0;
    virtual void SetString(std::string_view key, std::string value) = 0;
    virtual bool HasKey(std::string_view key) const = 0;
    virtual void DeleteKey(std::string_view key) = 0;
    // Writes the store to storage now; false when that failed (the old content stays).
    virtual bool Save() = 0;
    // Erases every key, writes the empty store, then runs the erase listeners.
    void DeleteAll();

    // A listener must be removed before whatever it refers to goes away.
    ListenerId AddEraseListener(EraseListener listener);
    void RemoveEraseListener(ListenerId id);

protected:
    PreferenceStore() = default;
    // Erases every key (in memory and in storage) for DeleteAll().
    virtual void eraseAll() = 0;

private:
    struct Registration {
        ListenerId id;
        EraseListener listener;
    };
    std::vector<Registration> listeners_;
    ListenerId nextId_ = 1;
};

}  // namespace platform
