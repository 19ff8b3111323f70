#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <stdexcept>

#include "platform/http/detail/curl_multi_loop.h"

namespace platform {
namespace {

// libcurl's process-wide set-up, done once before the first handle exists and
// never undone: other clients may still be running at exit.
void EnsureCurlInitialised() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) throw std::runtime_error("curl_global_init failed");
}

}  // namespace

HttpClient::HttpClient() {
    EnsureCurlInitialised();
    loop_ = std::make_shared<detail::CurlMultiLoop>();
    loop_->Start();
}

HttpClient::~HttpClient() { loop_->Stop(); }

std::uint64_t HttpClient::CompletedCount() const noexcept { return loop_->CompletedCount(); }

void HttpClient::SetTlsTrust(TlsTrust trust) { loop_->SetTlsTrust(std::move(trust)); }

void HttpClient::SetStallLimit(std::chrono::milliseconds limit) noexcept { loop_->SetDefaultStallLimit(limit); }

std::chrono::milliseconds HttpClient::StallLimit() const noexcept { return loop_->DefaultStallLimit(); }

void HttpClient::Send(std::shared_ptr<HttpRequest> request) {
    if (!request) return;
    loop_->Submit(std::move(request));
}

}  // namespace platform
