/*
 * Configures a download request but does not send it; URLCache::LoadObject sends the returned
 * object and polls it once a frame until done.
 */
#include "framework/persistence/url_caching/detail/download_request.h"

namespace VelderFramework::detail::url_caching {

std::shared_ptr<platform::HttpRequest> MakeDownloadRequest(const std::string& url,
                                                           const std::optional<platform::HttpHeaderList>& requestHeader,
                                                           const std::filesystem::path& file) {
    auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, url);
    if (requestHeader) {
        // Goes in list order, so a name listed twice reaches AddHeader twice.
        for (const auto& [name, value] : *requestHeader) request->AddHeader(name, value);
    }
    request->SetDownloadFile(file);
    request->SetTimeout(kDownloadTimeout);
    // 16u << 20 is 16 * 1,048,576 = 16,777,216 bytes.
    request->SetMaxResponseBytes(kMaxDownloadBytes);
    return request;
}

}  // namespace VelderFramework::detail::url_caching
