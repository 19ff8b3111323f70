/*
 * Runs one GET as a frame task that polls the request and, when run to its end, calls exactly one
 * of its two callbacks.
 */
#include "framework/asset_bundles/loader/text_download.h"

#include <memory>

#include "platform/http/http_client.h"
#include "platform/http/http_request.h"

namespace VelderFramework {

platform::FrameTask DownloadTextFrameTask(const platform::Clock& clock, platform::HttpClient& http,
                                          TextDownload download, TextGetSucceeded succeeded, TextGetFailed failed) {
    // Taken before the request is sent, so the limit covers the whole exchange. With timeoutSec
    // 0.0 it equals the start time and the test below ignores it.
    const platform::Ticks deadline = clock.UtcNow() + platform::SecondsToTicks(download.timeoutSec);
    auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, download.url);
    if (download.requestHeader)
        for (const auto& [name, value] : *download.requestHeader) request->AddHeader(name, value);
    request->SetMaxResponseBytes(download.maxBytes);
    http.Send(request);
    while (!request->IsDone()) {
        // IsDone is tested first, so an answer that is in when the limit passes still counts. The
        // comparison is strict: at exactly the deadline the wait goes on.
        if (download.timeoutSec != 0.0 && clock.UtcNow() > deadline) {
            request->Abort();
            failed(download.connectionId, 408, download.timeoutReason, platform::HttpHeaderMap{});
            co_return;
        }
        co_yield platform::NextFrame{};
    }
    const int code = request->StatusCode();
    // Taken once, ahead of the branches, because each of them hands the headers on.
    ResponseHeaders headers = request->TakeResponseHeaders();
    if (request->IsNetworkError()) {
        failed(download.connectionId, code, request->ErrorText(), headers);
    } else if (code >= 200 && code <= 299) {
        const auto body = request->TakeBody();
        succeeded(download.connectionId, code, headers, std::string(body.begin(), body.end()));
    } else {
        failed(download.connectionId, code, download.failedReason, headers);
    }
}

}  // namespace VelderFramework
