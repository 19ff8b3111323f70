#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/backend/backend_error.h"
#include "platform/backend/backend_export.h"
#include "platform/backend/backend_operation.h"
#include "platform/backend/backend_user.h"

namespace platform {

// A mobile backend service held in memory: the accounts, the mails it was
// asked to send, and failures that tests script ahead. It answers like the
// real service: a log-in needs a registered address with its password (an
// unknown address and a wrong password get the same answer); an
// authentication mail goes only to a well-formed address that has no account
// yet; a password-reset mail only to an address that has one; a deleted
// account is gone. Mail addresses are compared exactly.
//
// A scripted failure makes the next operation (of one kind, or of any kind)
// fail with the given message and change nothing; failures for one kind are
// taken before those for any kind, each in the order scripted. Object ids
// it assigns are "u" and 15 digits, counting up, so transcripts are stable.
// Outlives the clients that use it. Main thread only.
class VELDER_BACKEND_EXPORT InMemoryBackendService {
public:
    struct Mail {
        enum class Kind { Authentication, PasswordReset };
        Kind kind;
        std::string mailAddress;
        bool operator==(const Mail&) const = default;
    };

    // Registers (or replaces) the account of a mail address and returns its
    // object id: `objectId` when given, else the account's old id or a new
    // one. Absent when the address is malformed or the id belongs to another account.
    std::optional<std::string> AddUser(std::string mailAddress, std::string password, std::string userName = {},
                                       std::string objectId = {});
    void FailNext(BackendOperation operation, std::string message);
    void FailNextOperation(std::string message);

    std::optional<BackendUser> FindUser(std::string_view mailAddress) const;
    std::size_t UserCount() const { return accounts_.size(); }
    const std::vector<Mail>& SentMails() const { return mails_; }

    // The service's side of each operation, for the client.
    std::optional<BackendError> TakeScriptedFailure(BackendOperation operation);
    std::variant<BackendUser, BackendError> LogIn(std::string_view mailAddress, std::string_view password) const;
    std::optional<BackendError> SendAuthenticationMail(std::string_view mailAddress);
    std::optional<BackendError> SendPasswordResetMail(std::string_view mailAddress);
    std::optional<BackendError> DeleteUser(std::string_view objectId);

    static bool IsWellFormedMailAddress(std::string_view mailAddress);

private:
    struct Account {
        std::string password;
        BackendUser user;
    };

    std::string newObjectId();
    bool objectIdTaken(std::string_view objectId, std::string_view exceptMail) const;

    std::map<std::string, Account, std::less<>> accounts_;  // by mail address
    std::vector<Mail> mails_;
    std::map<BackendOperation, std::deque<std::string>> failuresFor_;
    std::deque<std::string> failuresForAny_;
    std::uint64_t nextObjectId_ = 1;
};

}  // namespace platform
