/*
 * Reads, deletes and replaces a mailbox file, reporting trouble as FileError values instead of
 * file system exceptions. Taking the mailbox goes through the same deletion function that callers
 * can use alone, and its text is released only after that deletion has succeeded.
 */
#include "framework/notification/detail/mailbox_file.h"

#include <cstdint>
#include <span>
#include <system_error>

#include "platform/storage/atomic_file.h"

namespace VelderFramework::Notification::detail {

namespace {

FileError Error(const std::filesystem::path& mailbox, std::string reason) {
    return FileError{mailbox, std::move(reason)};
}

// True when the mailbox exists; a status that cannot be taken is an error.
bool Exists(const std::filesystem::path& mailbox, std::optional<FileError>& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(mailbox, ec);
    // Looking up an absent path may set the error code too, so the not_found type is what
    // separates "no mailbox" from a real failure.
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        error = Error(mailbox, "cannot be looked at: " + ec.message());
        return false;
    }
    return std::filesystem::exists(status);
}

}  // namespace

TakenMailbox TakeMailbox(const std::filesystem::path& mailbox) {
    TakenMailbox taken;
    // False covers both cases: an absent file leaves the error empty, a failed lookup has just
    // filled it.
    if (!Exists(mailbox, taken.error)) return taken;
    // Reading a directory "succeeds" with no bytes on some systems, so only a
    // regular file counts as readable.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(mailbox, ec)) {
        taken.error = Error(mailbox, "cannot be read: not a regular file");
        return taken;
    }
    const auto bytes = platform::ReadWholeFile(mailbox);
    if (!bytes) {
        taken.error = Error(mailbox, "cannot be read");
        return taken;
    }
    // Deleted before the text is handed over; in the other order a failed deletion would leave a
    // delivered message to be taken again.
    if (auto deleteError = DeleteMailbox(mailbox)) {
        taken.error = std::move(deleteError);
        return taken;
    }
    taken.text = std::string(bytes->begin(), bytes->end());
    return taken;
}

std::optional<FileError> DeleteMailbox(const std::filesystem::path& mailbox) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so an absent mailbox counts as deleted.
    std::filesystem::remove(mailbox, ec);
    if (ec) return Error(mailbox, "cannot be deleted: " + ec.message());
    return std::nullopt;
}

std::optional<FileError> ReplaceMailbox(const std::filesystem::path& mailbox, std::string_view content) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (!platform::WriteFileAtomically(mailbox, bytes)) return Error(mailbox, "cannot be written");
    return std::nullopt;
}

}  // namespace VelderFramework::Notification::detail
