#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_header_list.h"
#include "platform/http/http_request.h"

namespace VelderFramework::detail::url_caching {

// The request's own time-out: a download that takes longer ends as a network error.
inline constexpr std::chrono::seconds kDownloadTimeout{5};
// A cached file is read whole into memory to be converted: a larger answer
// is cut off while it arrives and fails as a network error.
inline constexpr std::size_t kMaxDownloadBytes = 16u << 20;

// A GET of `url` with the caller's fields whose successful body goes into
// `file` (whole, or not at all: the facility writes a temporary file next to
// it and renames it on completion), at most kMaxDownloadBytes. An error
// answer's body is kept only up to the facility's error-body limit.
std::shared_ptr<platform::HttpRequest> MakeDownloadRequest(const std::string& url,
                                                           const std::optional<platform::HttpHeaderList>& requestHeader,
                                                           const std::filesystem::path& file);

}  // namespace VelderFramework::detail::url_caching
