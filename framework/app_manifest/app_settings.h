#pragma once

#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

// Where the app keeps what may change while it is installed.
class VELDER_FRAMEWORK_EXPORT AppSettings {
public:
    // Domain of the file store that holds the runtime manifest.
    static constexpr std::string_view APP_STORED_RUNTIME_MANIFEST_DOMAIN = "app";
    // File name of the runtime manifest inside that domain.
    static constexpr std::string_view APP_STORED_RUNTIME_MANIFEST_FILENAME = "app.runtimemanifest";
};

}  // namespace VelderFramework
