#pragma once

#include "framework/framework_export.h"

namespace VelderFramework {

// Constants of how requests go out on the wire.
class VELDER_FRAMEWORK_EXPORT ConnectionSettings {
public:
    // Requests carry their body with a Content-Length, never chunked.
    static constexpr bool useChunkedTransfer = false;
};

}  // namespace VelderFramework
