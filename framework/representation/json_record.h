#pragma once

#include <nlohmann/json.hpp>

#include "framework/representation/detail/json_member.h"

// Declares the JSON form of a plain record for token bodies: an object with
// the listed fields as members in the order given (declare them in
// declaration order), and a reader that leaves absent members at their
// default values. Use at namespace scope next to the record:
//
//     struct Progress { std::string stage; int score = 0; };
//     VELDER_JSON_RECORD(Progress, stage, score)
//
// The reader refuses (with a JSON exception, as for a member of the wrong
// type) a number that an integer field cannot hold, such as 1e300 or 3.5 for
// an int: converting it would be undefined behaviour.
#define VELDER_JSON_RECORD(Type, ...)                                                                 \
    inline void to_json(nlohmann::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t) {       \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                      \
    }                                                                                                 \
    inline void from_json(const nlohmann::ordered_json& nlohmann_json_j, Type& nlohmann_json_t) {     \
        const Type nlohmann_json_default_obj{};                                                       \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(VELDER_JSON_FROM_CHECKED, __VA_ARGS__))              \
    }

#define VELDER_JSON_FROM_CHECKED(v1)                                                                  \
    ::VelderFramework::Representation::detail::ReadMember(nlohmann_json_j, #v1, nlohmann_json_t.v1,   \
                                                          nlohmann_json_default_obj.v1);
