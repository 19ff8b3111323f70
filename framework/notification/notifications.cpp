#include "framework/notification/notifications.h"

#include <utility>

#include "framework/notification/detail/mailbox_file.h"
#include "framework/notification/detail/text_pieces.h"
#include "platform/log/log.h"

namespace VelderFramework::Notification {

namespace {

// The URL itself may carry one-time codes, so only the path and reason are logged.
std::optional<FileError> Logged(std::optional<FileError> error) {
    if (error) platform::Log::Error("URLSchemeFile error: " + error->reason + ": " + error->path.string());
    return error;
}

}  // namespace

Notifications::Notifications(ObserverMethod observerMethod_, std::filesystem::path basePath)
    : observerMethod(std::move(observerMethod_)),
      mailboxPath_(std::move(basePath) / std::string(ToString(FilePath::URLSchemeFile))) {}

std::optional<FileError> Notifications::SetURLSchemeReceiver(Receiver onURLScheme) {
    if (observerMethod) {
        // The handler may outlive this object in the observers' table: it
        // holds its own copies of the path and the receiver.
        observerMethod(std::string(ToString(Notification::URLScheme)),
                       [mailbox = mailboxPath_, onURLScheme](const std::string& data) {
                           if (!onURLScheme) return;
                           // The event supersedes a URL left in the mailbox.
                           Logged(detail::DeleteMailbox(mailbox));
                           onURLScheme(ReadURLScheme(data));
                       });
    }
    if (!onURLScheme) return std::nullopt;

    detail::TakenMailbox taken = detail::TakeMailbox(mailboxPath_);
    if (taken.error) return Logged(std::move(taken.error));
    if (taken.text) onURLScheme(ReadURLScheme(*taken.text));
    return std::nullopt;
}

Notifications::Parameters Notifications::ReadURLScheme(std::string_view url) {
    Parameters parameters;
    const auto pieces = detail::SplitAll(url, '/');
    if (pieces.size() < 3) return parameters;

    // The text between "scheme://" and the next "/": the host and its query.
    std::string hostPart = detail::ReplaceAll(pieces[2], "%3F", "?");
    hostPart = detail::ReplaceAll(hostPart, "%3D", "=");
    hostPart = detail::ReplaceAll(hostPart, "%26", "&");

    const auto hostAndQuery = detail::SplitAll(hostPart, '?');
    if (hostAndQuery.size() < 2) return parameters;
    for (const std::string_view pair : detail::SplitAll(hostAndQuery[1], '&')) {
        const auto nameAndValue = detail::SplitAll(pair, '=');
        if (nameAndValue.size() < 2) continue;
        parameters[std::string(nameAndValue[0])] = std::string(nameAndValue[1]);
    }
    return parameters;
}

std::optional<FileError> Notifications::Debug_WriteURLScheme(std::string_view rawParam) {
    std::string line = detail::ReplaceAll(rawParam, "?", "%3F");
    line = detail::ReplaceAll(line, "=", "%3D");
    line = detail::ReplaceAll(line, "&", "%26");
    line += '\n';
    return Logged(detail::ReplaceMailbox(mailboxPath_, line));
}

}  // namespace VelderFramework::Notification
