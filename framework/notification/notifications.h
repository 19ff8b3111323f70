#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/dispatcher/native_observers.h"
#include "framework/framework_export.h"
#include "framework/notification/file_error.h"
#include "framework/notification/notification.h"

namespace VelderFramework::Notification {

// URL-scheme notifications. When the app is opened through its URL scheme the
// game wants that URL's query parameters. A URL arrives in one of two ways:
// as the native event "URLScheme" while the game runs (relayed by the
// dispatcher's native observers, on the main thread), or as the text of the
// mailbox file "URLSchemeFile" directly under the base path, left there by
// the native side before any receiver was set. Either way the receiver gets
// the parsed query, and the mailbox is deleted so a URL is delivered once.
//
// The native observers keep one handler per key, so the receiver set last is
// the one called. A registered handler holds copies of what it needs and may
// outlive this object. Nothing here takes a lock.
class VELDER_FRAMEWORK_EXPORT Notifications {
public:
    // A member's name is the mailbox file's name under the base path.
    enum class FilePath { URLSchemeFile = 0 };

    using ObserverMethod = std::function<void(const std::string& key, NativeEventHandler handler)>;
    using Parameters = std::map<std::string, std::string>;
    using Receiver = std::function<void(const Parameters& parameters)>;

    // `observerMethod` registers a handler for a native event key (the
    // dispatcher's AddNativeObserver); `basePath` is the persistent data directory.
    Notifications(ObserverMethod observerMethod, std::filesystem::path basePath);

    // Registers `onURLScheme` for "URLScheme" events, then delivers a URL
    // waiting in the mailbox at once, on the caller's thread, and deletes the
    // mailbox. A mailbox that cannot be read or deleted is left in place,
    // delivers nothing, is logged as an error and is returned; the handler
    // stays registered. An empty receiver is registered too but receives
    // nothing and leaves the mailbox alone.
    std::optional<FileError> SetURLSchemeReceiver(Receiver onURLScheme);

    // The query parameters of the host part of `url` (app://host?a=1&b=2),
    // where "%3F", "%3D" and "%26" count as "?", "=" and "&"; no other
    // decoding. A URL of any other shape yields no parameters.
    static Parameters ReadURLScheme(std::string_view url);

    // Replaces the mailbox with `rawParam` ("?", "=" and "&" percent-encoded)
    // and a line end, so that the next SetURLSchemeReceiver delivers it. The
    // replacement is atomic. A failure is logged and returned.
    std::optional<FileError> Debug_WriteURLScheme(std::string_view rawParam);

    // basePath / "URLSchemeFile".
    const std::filesystem::path& MailboxPath() const { return mailboxPath_; }

private:
    ObserverMethod observerMethod;
    std::filesystem::path mailboxPath_;
};

constexpr std::string_view ToString(Notifications::FilePath filePath) {
    switch (filePath) {
    case Notifications::FilePath::URLSchemeFile: return "URLSchemeFile";
    }
    return {};
}

}  // namespace VelderFramework::Notification
