#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "server/storage/connection.h"

namespace game_server {

// Why a mail with a link was sent.
enum class MailPurpose { SignUp, PasswordReset };

// A mail as the backend "sent" it: written to the outbox table instead of a
// mail server, so a demo or a test reads it and follows its link.
struct OutboxMail {
    std::string recipient;
    std::string subject;
    std::string body;
    std::string link;
};

// One-time mail codes (kept as digests) and the outbox.
class MailboxTable {
public:
    struct Code {
        std::string mail;
        MailPurpose purpose = MailPurpose::SignUp;
        platform::Ticks createdAt = 0;
    };

    explicit MailboxTable(Connection& connection) : connection_(connection) {}

    void InsertCode(std::string_view codeDigest, std::string_view mail, MailPurpose purpose, platform::Ticks at);
    // An unused code; marking it used is the caller's second step.
    std::optional<Code> FindUnusedCode(std::string_view codeDigest);
    void MarkUsed(std::string_view codeDigest);

    void Send(const OutboxMail& mail, platform::Ticks at);
    // Oldest first.
    std::vector<OutboxMail> Outbox();

private:
    Connection& connection_;
};

}  // namespace game_server
