/*
 * Reads the two player ids out of a Cookie header and writes the matching Set-Cookie values. Both
 * directions go through IsViewerId, so an id that could not be read back is not written either.
 */
#include "server/pages/player_cookies.h"

namespace game_server {

namespace {

// Device ids are GUIDs, account ids the backend's object ids: both short and plain.
constexpr std::size_t kMaxIdLength = 128;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool PlayerCookies::IsViewerId(std::string_view id) {
    // The permitted characters leave out ';', '=', spaces and line breaks, so an accepted id
    // cannot end its cookie early or add an attribute.
    if (id.empty() || id.size() > kMaxIdLength) return false;
    for (const char c : id) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

PlayerCookies PlayerCookies::Parse(std::string_view cookieHeader) {
    PlayerCookies cookies;
    while (!cookieHeader.empty()) {
        const auto end = cookieHeader.find(';');
        const std::string_view pair = Trim(cookieHeader.substr(0, end));
        // The last pair has no ';' and must empty the rest by hand: npos + 1 wraps to 0, which
        // would give the same text again and loop forever.
        cookieHeader = end == std::string_view::npos ? std::string_view() : cookieHeader.substr(end + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = Trim(pair.substr(0, equals));
        const std::string_view value = Trim(pair.substr(equals + 1));
        // Skipped before the names are compared, so a malformed first cookie does not keep a later
        // good one of the same name from counting.
        if (!IsViewerId(value)) continue;
        // The first of a name counts, as browsers send the most specific first.
        if (name == kDevice && cookies.device.empty()) cookies.device = value;
        if (name == kAccount && cookies.account.empty()) cookies.account = value;
    }
    return cookies;
}

std::string PlayerCookies::SetCookie(const char* name, std::string_view id) {
    const std::string attributes = "; Path=/tq_mirlo/; HttpOnly; SameSite=Lax";
    // An id that fails the check, not just an empty one, ends the cookie. Path matches that of the
    // cookie being set, as a browser would otherwise keep the old one.
    if (!IsViewerId(id)) return std::string(name) + "=" + attributes + "; Max-Age=0";
    return std::string(name) + "=" + std::string(id) + attributes;
}

}  // namespace game_server
