#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_header_list.h"
#include "platform/http/http_request.h"

namespace VelderFramework::detail::url_caching {

// The request's own time-out: a download that takes longer ends as a network error.
inline constexpr std::chrono::seconds kDownloadTimeout{5};

// A GET of `url` with the caller's fields whose successful body goes into
// `file` (whole, or not at all: the facility writes a temporary file next to
// it and renames it on completion).
std::shared_ptr<platform::HttpRequest> MakeDownloadRequest(const std::string& url,
                                                           const std::optional<platform::HttpHeaderList>& requestHeader,
                                                           const std::filesystem::path& file);

}  // namespace VelderFramework::detail::url_caching
