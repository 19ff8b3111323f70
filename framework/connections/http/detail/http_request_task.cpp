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

}  // namespace

platform::FrameTask RunHttpRequest(const platform::Clock* clock, platform::HttpClient* client,
                                   HttpRequestSpec spec, HttpSucceeded succeeded, HTTPConnection::Failed failed) {
    const platform::Ticks limitTick = LimitTick(clock->UtcNow(), spec.timeoutSec);
    const bool hasTimeout = spec.timeoutSec > 0;

    auto request = std::make_shared<platform::HttpRequest>(spec.method, std::move(spec.url));
    if (spec.requestHeader) {
        for (const auto& [name, value] : *spec.requestHeader) request->AddHeader(name, value);
    }
    if (spec.body) request->SetBody(std::move(*spec.body));
    RequestLease lease(request);
    client->Send(request);

    while (!request->IsDone()) {
        co_yield platform::NextFrame{};
        if (hasTimeout && limitTick < clock->UtcNow()) {
            lease.Release();
            if (failed) {
                failed(spec.connectionId, BackyardSettings::HTTP_TIMEOUT_CODE,
                       std::string(BackyardSettings::HTTP_TIMEOUT_MESSAGE) + TimeoutText(spec.timeoutSec),
                       std::nullopt);
            }
            co_return;
        }
    }

    const int code = request->StatusCode();
    const HTTPConnection::ResponseHeaders headers = request->ResponseHeaders();
    if (request->IsNetworkError()) {
        const std::string reason = request->ErrorText();
        lease.Release();
        if (failed) failed(spec.connectionId, code, reason, headers);
        co_return;
    }
    const platform::HttpBytes body = request->TakeBody();
    lease.Release();

    if (!IsSuccess(code)) {
        if (failed) {
            failed(spec.connectionId, code, std::string(BackyardSettings::HTTP_CODE_ERROR_SUFFIX) + DecodeUtf8(body),
                   headers);
        }
        co_return;
    }
    if (auto* text = std::get_if<HTTPConnection::TextSucceeded>(&succeeded)) {
        if (*text) (*text)(spec.connectionId, code, headers, DecodeUtf8(body));
    } else if (auto* bytes = std::get_if<HTTPConnection::BytesSucceeded>(&succeeded)) {
        if (*bytes) (*bytes)(spec.connectionId, code, headers, body);
    }
}

}  // namespace VelderFramework::detail
