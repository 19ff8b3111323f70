#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/backend/backend_export.h"
#include "platform/backend/backend_operation.h"
#include "platform/backend/mobile_backend_client.h"
#include "platform/backend/rest/detail/rest_request_builder.h"
#include "platform/backend/rest/rest_backend_settings.h"
#include "platform/clock/clock.h"
#include "platform/http/http_client.h"

namespace platform {

// The mobile backend client over the backend's REST API.
//
// Operations run one at a time, in call order: an operation is sent when the
// one before it has completed, so the backend sees them in the order the
// game made them and each one works on the session the ones before it left
// (a deletion called right after a log-in deletes the user that log-in
// brought). The engine's HTTP facility carries the requests; Update polls
// the one in flight and, once it is done or has timed out on the engine's
// clock, changes the session and calls the completion. An operation called
// during frame N completes in frame N + 1 at the earliest, also when it
// needs no request (a log-out or deletion with nobody logged in).
//
// Every operation ends in exactly one completion: success, a refusal of the
// backend (the in-memory backend's text where the situation is the same,
// else the server's message), an answer that is not what the API promises,
// no answer (network failure) or no answer in time. A refusal of the session
// (401) ends the session here too; for a log-out it is a success, as the
// session is over either way. The session key lives in this object's
// memory only: it is never logged, never stored, and goes nowhere but the
// session header of this backend's requests. Destroying the client aborts
// the request in flight and drops the pending completions. The HttpClient
// outlives the component. Main thread only.
class VELDER_BACKEND_EXPORT RestBackendClient final : public MobileBackendClient {
public:
    RestBackendClient(SceneObject& owner, HttpClient& http, RestBackendSettings settings);
    ~RestBackendClient() override;

    void LogIn(std::string mailAddress, std::string password, Completion done) override;
    void LogOut(Completion done) override;
    void RequestAuthenticationMail(std::string mailAddress, Completion done) override;
    void RequestPasswordResetMail(std::string mailAddress, Completion done) override;
    void DeleteCurrentUser(Completion done) override;
    std::optional<BackendUser> CurrentUser() const override;

    // Operations called and not yet completed, the one in flight included.
    std::size_t PendingCount() const { return calls_.size(); }

    void Update() override;

private:
    struct Session {
        BackendUser user;
        std::string key;
    };
    struct Outcome {
        std::optional<BackendError> error;
        std::optional<Session> newSession;  // a log-in's
        bool endsSession = false;
    };
    struct Call {
        BackendOperation operation;
        std::string mailAddress;
        std::string password;  // a log-in's, until its request is built
        Completion done;
        std::uint64_t calledInFrame = 0;
        bool started = false;
        bool carriesSession = false;
        std::shared_ptr<HttpRequest> request;
        std::optional<Ticks> deadline;  // absent: no time-out
        std::optional<Outcome> outcome;
    };

    void enqueue(BackendOperation operation, std::string mailAddress, std::string password, Completion done);
    // Sends the call's request, or settles it at once when it needs none.
    void start(Call& call);
    // Settles the call when its request is done or its time is up.
    void poll(Call& call);
    Outcome read(const Call& call) const;
    static Outcome Failure(std::string_view text);
    void finish(Call call);
    const Clock& clock() const;

    HttpClient* http_;
    detail::RestRequestBuilder requests_;
    std::chrono::milliseconds timeout_;
    std::optional<Session> session_;
    std::deque<Call> calls_;
};

}  // namespace platform
