#pragma once

#include <string_view>
#include <vector>

namespace game_server::web::detail {

// Whether a request head frames its body in one way only: no body, one
// "Content-Length", or "Transfer-Encoding: chunked" alone. Anything else (a
// coding other than chunked, chunked not alone, both fields, differing
// lengths, a transfer coding in HTTP/1.0) may be read another way by a
// server or proxy in front of this one, so that the bytes this server takes
// for a body are a second request to the other, or the other way round.
// `transferEncodings` and `contentLengths` are the values of every field of
// those names, in order.
bool FramingIsPlain(unsigned httpVersion, const std::vector<std::string_view>& transferEncodings,
                    const std::vector<std::string_view>& contentLengths);

}  // namespace game_server::web::detail
