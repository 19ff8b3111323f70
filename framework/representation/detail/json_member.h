#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace VelderFramework::Representation::detail {

template <class T>
concept IntegerField = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
concept IntegerList = requires { typename T::value_type; } && IntegerField<typename T::value_type> &&
                      !std::is_same_v<T, std::string>;

// Throws, as the JSON library does for a member of the wrong type, when a
// number does not fit the integer type it is read into: the library would
// wrap a large integer and convert a large or fractional number with
// undefined behaviour.
template <IntegerField T>
void CheckFits(const nlohmann::ordered_json& value) {
    const auto refuse = [&value] {
        throw nlohmann::ordered_json::out_of_range::create(406, "number does not fit an integer field", &value);
    };
    if (value.is_number_unsigned()) {
        if (!std::in_range<T>(value.get<std::uint64_t>())) refuse();
        return;
    }
    if (value.is_number_integer()) {
        if (!std::in_range<T>(value.get<std::int64_t>())) refuse();
        return;
    }
    if (!value.is_number_float()) return;
    const double number = value.get<double>();
    // The bounds as doubles: the lower one is exact, the upper one is
    // 2^digits, the first value above the type's range.
    constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kHigh = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
    if (!(number >= kLow && number < kHigh) || std::trunc(number) != number) refuse();
}

template <class T>
void ReadMember(const nlohmann::ordered_json& object, const char* name, T& field, const T& fallback) {
    const auto member = object.find(name);
    if (member == object.end()) {
        field = fallback;
        return;
    }
    if constexpr (IntegerField<T>) {
        CheckFits<T>(*member);
    } else if constexpr (IntegerList<T>) {
        if (member->is_array())
            for (const auto& element : *member) CheckFits<typename T::value_type>(element);
    }
    field = member->template get<T>();
}

}  // namespace VelderFramework::Representation::detail
