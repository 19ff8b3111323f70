/*
 * Erases the type of a converted object so that one non-template load path can serve any T: the
 * wrapped converter tags its result with typeid(T), and the wrapped receiver casts it back before
 * calling the typed callback.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace VelderFramework::detail::url_caching {

using Bytes = std::vector<std::uint8_t>;

// A converted object of any type, shared between the memory cache and the
// callbacks it is handed to.
struct CachedObject {
    std::type_index type = typeid(void);
    std::shared_ptr<const void> object;
};

using ObjectConverter = std::function<CachedObject(Bytes bytes)>;
using ObjectReceiver = std::function<void(const CachedObject& object)>;

template <class T>
ObjectConverter ConverterFor(std::function<T(Bytes)> converter) {
    return [converter = std::move(converter)](Bytes bytes) {
        return CachedObject{typeid(T), std::make_shared<const T>(converter(std::move(bytes)))};
    };
}

template <class T>
ObjectReceiver ReceiverFor(std::function<void(const T&)> onLoaded) {
    return [onLoaded = std::move(onLoaded)](const CachedObject& object) {
        // The cast is unchecked, so the caller must pass only an object whose type equals
        // typeid(T). An empty callback is skipped.
        if (onLoaded) onLoaded(*static_cast<const T*>(object.object.get()));
    };
}

}  // namespace VelderFramework::detail::url_caching
