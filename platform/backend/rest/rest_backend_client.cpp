/*
 * Runs backend operations as a queue of calls, one HTTP request at a time, driven by Update. The
 * operations only fill a Call through enqueue; start builds and sends its request or settles it
 * directly, poll waits for the answer or the deadline, and read turns the answer into an Outcome.
 * An Outcome changes nothing by itself: session_ is written in finish alone, just before the
 * completion runs.
 */
#include "platform/backend/rest/rest_backend_client.h"

#include <utility>
#include <variant>

#include "platform/backend/rest/detail/rest_answer_reader.h"
#include "platform/backend/rest/detail/rest_error_texts.h"
#include "platform/engine/engine.h"

namespace platform {

namespace {

namespace texts = detail::rest_error_texts;

// The backend answers small JSON records; anything near this is no answer of it.
constexpr std::size_t kMaxAnswerBytes = 1u << 20;

using detail::RestAnswerReader;

using TickDuration = std::chrono::duration<Ticks, std::ratio<1, kTicksPerSecond>>;


}  // namespace

RestBackendClient::RestBackendClient(SceneObject& owner, HttpClient& http, RestBackendSettings settings)
    : MobileBackendClient(owner), http_(&http), requests_(std::move(settings.endpoint)), timeout_(settings.timeout) {}

RestBackendClient::~RestBackendClient() {
    // At most the front call can hold a request: those behind it have not started, and a settled
    // one has given its request up.
    for (auto& call : calls_) {
        if (call.request) call.request->Abort();
    }
}

void RestBackendClient::LogIn(std::string mailAddress, std::string password, Completion done) {
    enqueue(BackendOperation::LogIn, std::move(mailAddress), std::move(password), std::move(done));
}

void RestBackendClient::LogOut(Completion done) { enqueue(BackendOperation::LogOut, {}, {}, std::move(done)); }

void RestBackendClient::RequestAuthenticationMail(std::string mailAddress, Completion done) {
    enqueue(BackendOperation::RequestAuthenticationMail, std::move(mailAddress), {}, std::move(done));
}

void RestBackendClient::RequestPasswordResetMail(std::string mailAddress, Completion done) {
    enqueue(BackendOperation::RequestPasswordResetMail, std::move(mailAddress), {}, std::move(done));
}

void RestBackendClient::DeleteCurrentUser(Completion done) {
    enqueue(BackendOperation::DeleteCurrentUser, {}, {}, std::move(done));
}

// Reflects finished calls only: while a log-in is queued or in flight, this still answers with the
// session from before it.
std::optional<BackendUser> RestBackendClient::CurrentUser() const {
    if (!session_) return std::nullopt;
    return session_->user;
}

void RestBackendClient::Update() {
    const std::uint64_t frame = Owner().GetEngine().FrameCount();
    // Settled calls are finished in a row within one Update. Two log-outs called in frame 5 with
    // nobody logged in both complete in frame 6: once the first is finished, the second is
    // started, settled at once and finished too.
    while (!calls_.empty()) {
        Call& front = calls_.front();
        if (!front.started) start(front);
        if (!front.outcome) poll(front);
        // Calls made in this frame (by the completions run here, too) complete in a later one.
        if (!front.outcome || front.calledInFrame >= frame) return;
        // The call leaves the queue before its completion runs, because that completion may call
        // further operations and so push to calls_. If the queue is empty by then, enqueue starts
        // the new one right away.
        Call finished = std::move(front);
        calls_.pop_front();
        finish(std::move(finished));
    }
}

void RestBackendClient::enqueue(BackendOperation operation, std::string mailAddress, std::string password,
                                Completion done) {
    Call call;
    call.operation = operation;
    call.mailAddress = std::move(mailAddress);
    call.password = std::move(password);
    call.done = std::move(done);
    call.calledInFrame = Owner().GetEngine().FrameCount();
    calls_.push_back(std::move(call));
    // Nothing ahead of it: it goes out now rather than at the next Update.
    if (calls_.size() == 1) start(calls_.front());
}

// Runs once per call, when it reaches the front; session_ is read here rather than in enqueue, as
// the calls ahead may still change it.
void RestBackendClient::start(Call& call) {
    call.started = true;
    std::shared_ptr<HttpRequest> request;
    switch (call.operation) {
    case BackendOperation::LogIn:
        request = requests_.LogIn(call.mailAddress, call.password);
        call.password.clear();
        if (!request) call.outcome = Failure(texts::kBadLogIn);
        break;
    case BackendOperation::LogOut:
        if (!session_) {
            call.outcome = Outcome();
            break;
        }
        request = requests_.LogOut(session_->key);
        break;
    case BackendOperation::RequestAuthenticationMail:
    case BackendOperation::RequestPasswordResetMail:
        request = requests_.Mail(call.operation, call.mailAddress);
        if (!request) call.outcome = Failure(texts::kInvalidMail);
        break;
    case BackendOperation::DeleteCurrentUser:
        if (!session_) {
            call.outcome = Failure(texts::kNotLoggedIn);
            break;
        }
        request = requests_.DeleteUser(session_->user.objectId, session_->key);
        break;
    }
    if (!request) return;
    call.carriesSession =
        call.operation == BackendOperation::LogOut || call.operation == BackendOperation::DeleteCurrentUser;
    // The time runs from the sending, so waiting behind other calls does not count. A timeout of
    // zero or less sets no deadline.
    if (timeout_.count() > 0)
        call.deadline = clock().UtcNow() + std::chrono::duration_cast<TickDuration>(timeout_).count();
    call.request = request;
    // The backend's answers are small JSON records: a huge one is cut off while it arrives.
    request->SetMaxResponseBytes(kMaxAnswerBytes);
    http_->Send(std::move(request));
}

void RestBackendClient::poll(Call& call) {
    // Looked at before the deadline, so an answer that is there by this poll counts even when its
    // time is up.
    if (call.request->IsDone()) {
        call.outcome = read(call);
        call.request.reset();
        return;
    }
    if (call.deadline && clock().UtcNow() > *call.deadline) {
        call.request->Abort();
        call.request.reset();
        call.outcome = Failure(texts::kTimedOut);
    }
}

RestBackendClient::Outcome RestBackendClient::read(const Call& call) const {
    const HttpRequest& done = *call.request;
    Outcome outcome;
    if (call.operation == BackendOperation::LogIn) {
        auto answer = RestAnswerReader::ReadLogIn(done);
        if (auto* error = std::get_if<BackendError>(&answer)) {
            outcome.error = std::move(*error);
        } else {
            auto& loggedIn = std::get<detail::LoggedIn>(answer);
            outcome.newSession = Session{std::move(loggedIn.user), std::move(loggedIn.sessionKey)};
        }
        return outcome;
    }
    outcome.error = RestAnswerReader::ReadAcknowledgement(call.operation, done);
    // Only a 401 to a request that carried the session key says anything about the session. A
    // deletion answered with 401 ends the session and still passes on whatever error the reader
    // returned.
    const bool sessionRefused = call.carriesSession && !done.IsNetworkError() && done.StatusCode() == 401;
    outcome.endsSession = sessionRefused || (!outcome.error && call.carriesSession);
    return outcome;
}

RestBackendClient::Outcome RestBackendClient::Failure(std::string_view text) {
    Outcome outcome;
    outcome.error = BackendError{std::string(text)};
    return outcome;
}

// The session changes first, so that CurrentUser already gives the new state inside the
// completion. The outcome must be set, which Update checks before calling this.
void RestBackendClient::finish(Call call) {
    Outcome& outcome = *call.outcome;
    if (outcome.newSession) session_ = std::move(outcome.newSession);
    if (outcome.endsSession) session_.reset();
    if (call.done) call.done(std::move(outcome.error));
}

const Clock& RestBackendClient::clock() const { return Owner().GetEngine().GetClock(); }

}  // namespace platform
