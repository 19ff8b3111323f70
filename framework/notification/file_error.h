#pragma once

#include <filesystem>
#include <string>

namespace VelderFramework::Notification {

// A mailbox file that could not be read, written or deleted.
struct FileError {
    std::filesystem::path path;
    std::string reason;
};

}  // namespace VelderFramework::Notification
