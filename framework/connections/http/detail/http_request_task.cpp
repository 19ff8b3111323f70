#include "framework/connections/http/detail/http_request_task.h"

#include <limits>
#include <memory>
#include <utility>

#include "framework/connections/http/detail/timeout_text.h"
#include "framework/connections/http/detail/utf8_text.h"
#include "framework/settings/backyard_settings.h"
#include "framework/settings/connection_settings.h"

namespace VelderFramework::detail {
namespace {

static_assert(!ConnectionSettings::useChunkedTransfer,
              "the platform's requests always carry a Content-Length and are never chunked");

// Holds the request for the task and lets go of it exactly once: on every
// outcome, and when the task's frame is destroyed before an answer came (the
// transfer is aborted then).
class RequestLease {
public:
    explicit RequestLease(std::shared_ptr<platform::HttpRequest> request) : request_(std::move(request)) {}
    RequestLease(const RequestLease&) = delete;
    RequestLease& operator=(const RequestLease&) = delete;
    ~RequestLease() { Release(); }

    void Release() noexcept {
        if (!request_) return;
        if (!request_->IsDone()) request_->Abort();
        request_.reset();
    }

private:
    std::shared_ptr<platform::HttpRequest> request_;
};

// The UTC tick after which the request has timed out; saturates for huge
// time-outs instead of overflowing.
platform::Ticks LimitTick(platform::Ticks now, double timeoutSec) {
    if (!(timeoutSec > 0)) return now;
    const double room = static_cast<double>(std::numeric_limits<platform::Ticks>::max() - now);
    const double ticks = timeoutSec * static_cast<double>(platform::kTicksPerSecond);
    if (ticks >= room) return std::numeric_limits<platform::Ticks>::max();
    return now + static_cast<platform::Ticks>(ticks);
}

bool IsSuccess(int code) { return code >= 200 && code <= 299; }

// Everything a request needs only at its start and its end. It lives on the
// heap so that the coroutine frame holds just what each waiting frame reads
// (the request, the clock, the limit): a frame that waits on a thousand
// requests then touches a thousand small frames instead of large ones spread
// over several cache lines each.
struct RequestJob {
    HttpRequestSpec spec;
    HttpSucceeded succeeded;
    HTTPConnection::Failed failed;
};

// Reports the answer of a request that is done (not timed out) through one callback.
void ReportAnswer(platform::HttpRequest& request, RequestLease& lease, RequestJob& job) {
    const int code = request.StatusCode();
    // The request is let go of below, so its fields move instead of being copied.
    const HTTPConnection::ResponseHeaders headers = request.TakeResponseHeaders();
    if (request.IsNetworkError()) {
        const std::string reason = request.ErrorText();
        lease.Release();
        // An answer cut short after a 2xx status line is no success: reported
        // with its status, every classifier downstream would take it for one
        // (and an empty token or ticket for the answer).
        const int failedCode = IsSuccess(code) ? 0 : code;
        if (job.failed) job.failed(job.spec.connectionId, failedCode, reason, headers);
        return;
    }
    const platform::HttpBytes body = request.TakeBody();
    lease.Release();

    if (!IsSuccess(code)) {
        if (job.failed) {
            job.failed(job.spec.connectionId, code,
                       std::string(BackyardSettings::HTTP_CODE_ERROR_SUFFIX) + DecodeUtf8(body), headers);
        }
        return;
    }
    if (auto* text = std::get_if<HTTPConnection::TextSucceeded>(&job.succeeded)) {
        if (*text) (*text)(job.spec.connectionId, code, headers, DecodeUtf8(body));
    } else if (auto* bytes = std::get_if<HTTPConnection::BytesSucceeded>(&job.succeeded)) {
        if (*bytes) (*bytes)(job.spec.connectionId, code, headers, body);
    }
}

void ReportTimeout(RequestJob& job) {
    if (!job.failed) return;
    job.failed(job.spec.connectionId, BackyardSettings::HTTP_TIMEOUT_CODE,
               std::string(BackyardSettings::HTTP_TIMEOUT_MESSAGE) + TimeoutText(job.spec.timeoutSec), std::nullopt);
}

std::shared_ptr<platform::HttpRequest> BuildRequest(HttpRequestSpec& spec) {
    auto request = std::make_shared<platform::HttpRequest>(spec.method, std::move(spec.url));
    if (spec.requestHeader) {
        for (const auto& [name, value] : *spec.requestHeader) request->AddHeader(name, value);
    }
    if (spec.body) request->SetBody(std::move(*spec.body));
    request->SetMaxResponseBytes(spec.maxAnswerBytes);
    return request;
}

platform::FrameTask RunRequestJob(const platform::Clock* clock, platform::HttpClient* client,
                                  std::unique_ptr<RequestJob> job) {
    const platform::Ticks limitTick = LimitTick(clock->UtcNow(), job->spec.timeoutSec);
    const bool hasTimeout = job->spec.timeoutSec > 0;

    const std::shared_ptr<platform::HttpRequest> request = BuildRequest(job->spec);
    // The runner keeps the task parked, untouched by the frames, until the
    // network thread raises this or the limit passes.
    const platform::FrameSignal answered;
    request->SetDoneNotice([answered] { answered.Raise(); });
    const std::optional<platform::Ticks> deadline =
        hasTimeout ? std::optional<platform::Ticks>(limitTick) : std::nullopt;
    RequestLease lease(request);
    client->Send(request);

    // Woken by the answer (its done flag is set before the signal) or by the
    // limit; outside a runner, once per step.
    while (!request->IsDone()) {
        // The frame's time, read once by the runner for every task of the
        // frame, spares a clock read per request.
        const platform::FrameTime frameTime = co_yield platform::WaitForSignal{answered, deadline};
        if (hasTimeout && limitTick < (frameTime ? *frameTime : clock->UtcNow())) {
            lease.Release();
            ReportTimeout(*job);
            co_return;
        }
    }
    ReportAnswer(*request, lease, *job);
}

}  // namespace

platform::FrameTask RunHttpRequest(const platform::Clock* clock, platform::HttpClient* client,
                                   HttpRequestSpec spec, HttpSucceeded succeeded, HTTPConnection::Failed failed) {
    return RunRequestJob(clock, client,
                         std::make_unique<RequestJob>(
                             RequestJob{std::move(spec), std::move(succeeded), std::move(failed)}));
}

}  // namespace VelderFramework::detail
