#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/backend/backend_user.h"
#include "server/backend/mailbox_table.h"
#include "tests/platform/backend/rest/backend_driver.h"
#include "tests/server/support/server_test.h"
#include "tests/support/log_capture.h"

namespace rest_backend_testing {

inline const std::string kDemoMail = "demo@mirlo.test";
inline const std::string kDemoPassword = "demo-pass-Q7xw";
inline const std::string kNewPassword = "new-pass-Zk4r";

// The REST client against the demo game server in-process on 127.0.0.1.
// No log line of either may carry a password used here.
class RestBackendServerTest : public server_testing::ServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    BackendDriver& Driver() { return *driver_; }
    platform::RestBackendClient& Client() { return driver_->Client(); }
    Outcome Run(const Operation& operation) { return driver_->Run(operation); }
    void LogInAsDemo();

    // The server's record of a user, read from its database.
    std::optional<platform::BackendUser> StoredUser(const std::string& mail);
    std::vector<game_server::OutboxMail> Outbox();
    int SessionCount();
    // Follows the newest mailed link to `mail` as a person would: posts its code with a password.
    void CompleteMailLink(const std::string& mail, const std::string& password, const std::string& userName = {});

    testing_support::LogCapture logs_;

private:
    std::unique_ptr<BackendDriver> driver_;
};

}  // namespace rest_backend_testing
