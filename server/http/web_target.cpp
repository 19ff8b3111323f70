/*
 * Splits a raw request target into its path and parameters. The text is cut at "?", "&" and "="
 * while it is still encoded, and the pieces are decoded afterwards, so that an encoded separator
 * such as "%26" stays part of its value.
 */
#include "server/http/web_target.h"

namespace game_server::web {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits have to be there: in "%41" the index 0 + 2 is below the size 3, while "%4"
        // is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, a slash.
                decoded.push_back(static_cast<char>(high * 16 + low));
                // The loop's own step skips the third character. Decoded text is not looked at
                // again, so "%2541" becomes "%41".
                i += 2;
                continue;
            }
        }
        decoded.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return decoded;
}

Params ParseQuery(std::string_view query) {
    Params params;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        // Only the first "=" splits, so "a=b=c" gives a the value "b=c".
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        params.emplace(PercentDecode(key, true), PercentDecode(value, true));
    }
    return params;
}

std::optional<Target> ParseTarget(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    const auto question = target.find('?');
    Target parsed;
    parsed.path = PercentDecode(target.substr(0, question), false);
    // Looked for after decoding, since "%00" turns into a NUL only there.
    if (parsed.path.find('\0') != std::string::npos) return std::nullopt;
    if (question != std::string_view::npos) parsed.query = ParseQuery(target.substr(question + 1));
    return parsed;
}

}  // namespace game_server::web
