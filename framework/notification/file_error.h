#pragma once

#include <filesystem>
#include <string>

#include "framework/framework_export.h"

namespace VelderFramework::Notification {

// A mailbox file that could not be read, written or deleted.
struct VELDER_FRAMEWORK_EXPORT FileError {
    std::filesystem::path path;
    std::string reason;
};

}  // namespace VelderFramework::Notification
