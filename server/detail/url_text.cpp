/*
 * Makes text fit for a URL component, working byte by byte, so a multi-byte UTF-8 character
 * becomes several escapes.
 */
#include "server/detail/url_text.h"

namespace game_server::detail {

std::string PercentEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up shift to a valid digit index: 0xE3 gives "%E3".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0x0f]);
        }
    }
    return out;
}

}  // namespace game_server::detail
