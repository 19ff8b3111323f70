#include "framework/core/dispatcher/native_observers.h"

namespace VelderFramework {

void DispatchNativeEvent(const NativeObserverMap& observers, std::string_view param) {
    auto colon = param.find(':');
    if (colon == std::string_view::npos) return;
    auto found = observers.find(param.substr(0, colon));
    if (found == observers.end() || !found->second) return;
    // Copy the handler: it may register a replacement for itself while it runs.
    NativeEventHandler handler = found->second;
    handler(std::string(param.substr(colon + 1)));
}

}  // namespace VelderFramework
