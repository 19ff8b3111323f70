#pragma once

#include <string>

#include "platform/http/http_request.h"

namespace VelderFramework::detail {

// Bytes read as UTF-8 text: valid sequences unchanged, each ill-formed
// sequence replaced by U+FFFD, so the text is always valid UTF-8.
std::string DecodeUtf8(const platform::HttpBytes& bytes);

}  // namespace VelderFramework::detail
