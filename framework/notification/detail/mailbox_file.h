#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/notification/file_error.h"

namespace VelderFramework::Notification::detail {

// What taking the mailbox found: no file (both absent), its whole text (the
// file is gone), or the error that kept it from being read or deleted (the
// file, if any, is left in place and its text is not handed out, so that it
// is never delivered twice).
struct TakenMailbox {
    std::optional<std::string> text;
    std::optional<FileError> error;
};

TakenMailbox TakeMailbox(const std::filesystem::path& mailbox);

// Deletes the mailbox when there is one.
std::optional<FileError> DeleteMailbox(const std::filesystem::path& mailbox);

// Replaces the mailbox's whole content atomically, creating the directory.
std::optional<FileError> ReplaceMailbox(const std::filesystem::path& mailbox, std::string_view content);

}  // namespace VelderFramework::Notification::detail
