#pragma once

#include <concepts>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/app_manifest/param_dict.h"

namespace VelderFramework::AppManifest {

// A plain record the manifests are made of: default-constructible, copyable,
// read from and written to JSON (members in field order, through to_json and
// from_json found by argument-dependent lookup; from_json throws for a text
// of another shape), and able to list its own fields by name.
template <class T>
concept ManifestRecord = std::default_initializable<T> && std::copyable<T> &&
                         requires(const T& record, nlohmann::ordered_json& json) {
                             { record.FieldDict() } -> std::same_as<ParamDict>;
                             to_json(json, record);
                             from_json(std::as_const(json), std::declval<T&>());
                         };

}  // namespace VelderFramework::AppManifest
