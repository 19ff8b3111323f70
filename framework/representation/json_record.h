#pragma once

#include <nlohmann/json.hpp>

// Declares the JSON form of a plain record for token bodies: an object with
// the listed fields as members in the order given (declare them in
// declaration order), and a reader that leaves absent members at their
// default values. Use at namespace scope next to the record:
//
//     struct Progress { std::string stage; int score = 0; };
//     VELDER_JSON_RECORD(Progress, stage, score)
#define VELDER_JSON_RECORD(Type, ...)                                                                 \
    inline void to_json(nlohmann::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t) {       \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                      \
    }                                                                                                 \
    inline void from_json(const nlohmann::ordered_json& nlohmann_json_j, Type& nlohmann_json_t) {     \
        const Type nlohmann_json_default_obj{};                                                       \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM_WITH_DEFAULT, __VA_ARGS__))       \
    }
