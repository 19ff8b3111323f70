/*
 * Keeps mail codes and outgoing mails as rows of the mail_codes and outbox tables. Each method
 * runs one statement on the borrowed connection and leaves transactions to the caller, which is
 * how AccountDesk ties FindUnusedCode and MarkUsed together. Sending a mail means inserting a row,
 * which Outbox can read back.
 */
#include "server/backend/mailbox_table.h"

namespace game_server {

namespace {

// These words are stored in the purpose column, and FindUnusedCode compares with "signup", so both
// places and the rows already stored have to agree.
std::string_view Name(MailPurpose purpose) { return purpose == MailPurpose::SignUp ? "signup" : "reset"; }

}  // namespace

void MailboxTable::InsertCode(std::string_view codeDigest, std::string_view mail, MailPurpose purpose,
                              platform::Ticks at) {
    connection_.Prepare("INSERT INTO mail_codes (code_digest, mail, purpose, created_at, used) VALUES (?, ?, ?, ?, 0)")
        .Bind(1, codeDigest)
        .Bind(2, mail)
        .Bind(3, Name(purpose))
        .Bind(4, at)
        .Run();
}

std::optional<MailboxTable::Code> MailboxTable::FindUnusedCode(std::string_view codeDigest) {
    auto query = connection_.Prepare("SELECT mail, purpose, created_at FROM mail_codes WHERE code_digest = ? AND used = 0");
    query.Bind(1, codeDigest);
    if (!query.Step()) return std::nullopt;
    // Any stored word other than "signup" reads as a password reset.
    return Code{query.Text(0), query.Text(1) == "signup" ? MailPurpose::SignUp : MailPurpose::PasswordReset,
                query.Int(2)};
}

// The row stays in the table; only its flag changes, and FindUnusedCode then passes over it.
void MailboxTable::MarkUsed(std::string_view codeDigest) {
    connection_.Prepare("UPDATE mail_codes SET used = 1 WHERE code_digest = ?").Bind(1, codeDigest).Run();
}

void MailboxTable::Send(const OutboxMail& mail, platform::Ticks at) {
    connection_.Prepare("INSERT INTO outbox (recipient, subject, body, link, sent_at) VALUES (?, ?, ?, ?, ?)")
        .Bind(1, mail.recipient)
        .Bind(2, mail.subject)
        .Bind(3, mail.body)
        .Bind(4, mail.link)
        .Bind(5, at)
        .Run();
}

std::vector<OutboxMail> MailboxTable::Outbox() {
    auto query = connection_.Prepare("SELECT recipient, subject, body, link FROM outbox ORDER BY mail_id");
    std::vector<OutboxMail> mails;
    while (query.Step()) mails.push_back(OutboxMail{query.Text(0), query.Text(1), query.Text(2), query.Text(3)});
    return mails;
}

}  // namespace game_server
