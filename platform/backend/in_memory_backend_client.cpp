/*
 * Runs each operation against the service at the call and queues the outcome in pending_, which
 * Update empties in later frames. The service's data therefore changes at once, while currentUser_
 * changes only when the queued completion runs. Scripted failures are taken before the service is
 * asked, so a failed operation leaves the accounts and mails untouched.
 */
#include "platform/backend/in_memory_backend_client.h"

#include "platform/engine/engine.h"

namespace platform {

InMemoryBackendClient::InMemoryBackendClient(SceneObject& owner, InMemoryBackendService& service)
    : MobileBackendClient(owner), service_(&service) {}

void InMemoryBackendClient::LogIn(std::string mailAddress, std::string password, Completion done) {
    if (auto failure = service_->TakeScriptedFailure(BackendOperation::LogIn))
        return complete(std::move(done), std::move(failure));
    auto answer = service_->LogIn(mailAddress, password);
    if (auto* error = std::get_if<BackendError>(&answer)) return complete(std::move(done), std::move(*error));
    complete(std::move(done), std::nullopt,
             [this, user = std::get<BackendUser>(std::move(answer))] { currentUser_ = user; });
}

void InMemoryBackendClient::LogOut(Completion done) {
    if (auto failure = service_->TakeScriptedFailure(BackendOperation::LogOut))
        return complete(std::move(done), std::move(failure));
    complete(std::move(done), std::nullopt, [this] { currentUser_.reset(); });
}

void InMemoryBackendClient::RequestAuthenticationMail(std::string mailAddress, Completion done) {
    if (auto failure = service_->TakeScriptedFailure(BackendOperation::RequestAuthenticationMail))
        return complete(std::move(done), std::move(failure));
    complete(std::move(done), service_->SendAuthenticationMail(mailAddress));
}

void InMemoryBackendClient::RequestPasswordResetMail(std::string mailAddress, Completion done) {
    if (auto failure = service_->TakeScriptedFailure(BackendOperation::RequestPasswordResetMail))
        return complete(std::move(done), std::move(failure));
    complete(std::move(done), service_->SendPasswordResetMail(mailAddress));
}

void InMemoryBackendClient::DeleteCurrentUser(Completion done) {
    if (auto failure = service_->TakeScriptedFailure(BackendOperation::DeleteCurrentUser))
        return complete(std::move(done), std::move(failure));
    if (!currentUser_) return complete(std::move(done), BackendError{"no user is logged in"});
    // The id is copied now because the session may belong to someone else by the time the
    // completion runs.
    const std::string deleted = currentUser_->objectId;
    complete(std::move(done), service_->DeleteUser(deleted), [this, deleted] {
        // If a log-in as B was still pending when A's deletion was called, B becomes the current
        // user first; the comparison then keeps B logged in.
        if (currentUser_ && currentUser_->objectId == deleted) currentUser_.reset();
    });
}

void InMemoryBackendClient::complete(Completion done, std::optional<BackendError> error,
                                     std::function<void()> onSuccess) {
    const std::uint64_t frame = Owner().GetEngine().FrameCount();
    pending_.push_back({frame, [done = std::move(done), error = std::move(error), onSuccess = std::move(onSuccess)] {
                            // The session changes before the caller's completion, so CurrentUser
                            // already shows the new state inside it. An empty completion is
                            // allowed, and the session change still happens.
                            if (!error && onSuccess) onSuccess();
                            if (done) done(error);
                        }});
}

// Entries are queued in frame order, so checking the front is enough. One called in frame 7 fails
// 7 < 7 and stays, then runs in frame 8.
void InMemoryBackendClient::Update() {
    const std::uint64_t frame = Owner().GetEngine().FrameCount();
    // Completions queued in this frame (by the ones run here, too) wait for the next.
    while (!pending_.empty() && pending_.front().calledInFrame < frame) {
        // Moved out and popped before it runs, so the completion can queue further operations and
        // PendingCount no longer includes it.
        auto finish = std::move(pending_.front().finish);
        pending_.pop_front();
        finish();
    }
}

}  // namespace platform
