#pragma once

#include <string>

#include "framework/app_manifest/build_manifest_object.h"
#include "framework/framework_export.h"

namespace VelderFramework::AppManifest {

// The text the build step ships as the resource "BuildManifest": the
// record's JSON made readable by Prettify, or the compact JSON when a value
// would not survive Prettify (a quote next to a comma or brace inside a
// string would gain a raw line feed and break the JSON). Ends with a line feed.
VELDER_FRAMEWORK_EXPORT std::string BuildManifestText(const BuildManifestObject& record);

}  // namespace VelderFramework::AppManifest
