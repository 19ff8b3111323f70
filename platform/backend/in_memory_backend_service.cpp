/*
 * Keeps accounts in a map keyed by mail address and answers each client operation from it
 * directly. Mails are only appended to a list, where they can be inspected afterwards. Scripted
 * failures sit in separate queues that the operations here do not consult: the caller has to take
 * a failure first and skip the operation if there is one.
 */
#include "platform/backend/in_memory_backend_service.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

const BackendError kBadLogIn{"invalid mail address or password"};

}  // namespace

std::optional<std::string> InMemoryBackendService::AddUser(std::string mailAddress, std::string password,
                                                           std::string userName, std::string objectId) {
    if (!IsWellFormedMailAddress(mailAddress)) return std::nullopt;
    // An id held by the same address is no conflict, so an account can be registered again with
    // its own id.
    if (!objectId.empty() && objectIdTaken(objectId, mailAddress)) return std::nullopt;
    if (objectId.empty()) {
        const auto existing = accounts_.find(mailAddress);
        // Replacing an account without naming an id keeps the old one, so only the password and
        // user name change.
        objectId = existing != accounts_.end() ? existing->second.user.objectId : newObjectId();
    }
    // The id is copied into the account, not moved, because it is returned below.
    accounts_.insert_or_assign(std::move(mailAddress), Account{std::move(password), {std::move(userName), objectId}});
    return objectId;
}

void InMemoryBackendService::FailNext(BackendOperation operation, std::string message) {
    failuresFor_[operation].push_back(std::move(message));
}

void InMemoryBackendService::FailNextOperation(std::string message) { failuresForAny_.push_back(std::move(message)); }

std::optional<BackendUser> InMemoryBackendService::FindUser(std::string_view mailAddress) const {
    const auto it = accounts_.find(mailAddress);
    if (it == accounts_.end()) return std::nullopt;
    return it->second.user;
}

std::optional<BackendError> InMemoryBackendService::TakeScriptedFailure(BackendOperation operation) {
    auto& forOperation = failuresFor_[operation];
    // With "x" queued for LogIn and "y" for any operation, a first LogIn takes "x" and a second
    // takes "y"; a LogOut before them would take "y".
    auto& queue = !forOperation.empty() ? forOperation : failuresForAny_;
    if (queue.empty()) return std::nullopt;
    BackendError error{std::move(queue.front())};
    queue.pop_front();
    return error;
}

std::variant<BackendUser, BackendError> InMemoryBackendService::LogIn(std::string_view mailAddress,
                                                                      std::string_view password) const {
    const auto it = accounts_.find(mailAddress);
    if (it == accounts_.end() || it->second.password != password) return kBadLogIn;
    return it->second.user;
}

std::optional<BackendError> InMemoryBackendService::SendAuthenticationMail(std::string_view mailAddress) {
    if (!IsWellFormedMailAddress(mailAddress)) return BackendError{"invalid mail address"};
    if (accounts_.find(mailAddress) != accounts_.end()) return BackendError{"mail address already registered"};
    mails_.push_back({Mail::Kind::Authentication, std::string(mailAddress)});
    return std::nullopt;
}

std::optional<BackendError> InMemoryBackendService::SendPasswordResetMail(std::string_view mailAddress) {
    if (!IsWellFormedMailAddress(mailAddress)) return BackendError{"invalid mail address"};
    if (accounts_.find(mailAddress) == accounts_.end()) return BackendError{"no user with this mail address"};
    mails_.push_back({Mail::Kind::PasswordReset, std::string(mailAddress)});
    return std::nullopt;
}

std::optional<BackendError> InMemoryBackendService::DeleteUser(std::string_view objectId) {
    // Accounts are keyed by mail address, so finding one by object id means scanning them all.
    const auto it = std::find_if(accounts_.begin(), accounts_.end(),
                                 [&](const auto& entry) { return entry.second.user.objectId == objectId; });
    if (it == accounts_.end()) return BackendError{"no such user"};
    accounts_.erase(it);
    return std::nullopt;
}

// Requires exactly one '@' with text on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" do
// not.
bool InMemoryBackendService::IsWellFormedMailAddress(std::string_view mailAddress) {
    const auto at = mailAddress.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == mailAddress.size()) return false;
    if (mailAddress.find('@', at + 1) != std::string_view::npos) return false;
    // Refuses spaces and control characters. Without the cast, bytes from 0x80 up would be
    // negative where char is signed and be refused as well.
    return std::none_of(mailAddress.begin(), mailAddress.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

std::string InMemoryBackendService::newObjectId() {
    for (;;) {
        // Room for 'u', 15 digits and the terminator; the first id is "u000000000000001".
        char text[17];
        std::snprintf(text, sizeof text, "u%015llu", static_cast<unsigned long long>(nextObjectId_++));
        // AddUser accepts ids chosen by the caller, so a counted id may already be in use; the
        // loop then tries the next number.
        if (!objectIdTaken(text, {})) return text;
    }
}

bool InMemoryBackendService::objectIdTaken(std::string_view objectId, std::string_view exceptMail) const {
    return std::any_of(accounts_.begin(), accounts_.end(), [&](const auto& entry) {
        return entry.first != exceptMail && entry.second.user.objectId == objectId;
    });
}

}  // namespace platform
