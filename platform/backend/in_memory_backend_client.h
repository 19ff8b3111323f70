#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/backend/backend_export.h"
#include "platform/backend/backend_operation.h"
#include "platform/backend/in_memory_backend_service.h"
#include "platform/backend/mobile_backend_client.h"

namespace platform {

// The mobile backend client on an InMemoryBackendService. The service
// answers an operation when it is called; the answer reaches the caller in
// the next frame (an operation called during frame N completes in frame
// N + 1, also when called from another completion), as a network answer
// would, so callers meet the same asynchrony as with a remote backend.
class VELDER_BACKEND_EXPORT InMemoryBackendClient final : public MobileBackendClient {
public:
    InMemoryBackendClient(SceneObject& owner, InMemoryBackendService& service);

    void LogIn(std::string mailAddress, std::string password, Completion done) override;
    void LogOut(Completion done) override;
    void RequestAuthenticationMail(std::string mailAddress, Completion done) override;
    void RequestPasswordResetMail(std::string mailAddress, Completion done) override;
    void DeleteCurrentUser(Completion done) override;
    std::optional<BackendUser> CurrentUser() const override { return currentUser_; }

    std::size_t PendingCount() const { return pending_.size(); }

    void Update() override;

private:
    struct Pending {
        std::uint64_t calledInFrame;
        std::function<void()> finish;
    };

    // Queues the completion; `onSuccess` changes the session just before it runs.
    void complete(Completion done, std::optional<BackendError> error, std::function<void()> onSuccess = {});

    InMemoryBackendService* service_;
    std::optional<BackendUser> currentUser_;
    std::deque<Pending> pending_;
};

}  // namespace platform
