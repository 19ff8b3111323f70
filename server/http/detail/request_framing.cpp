#include "server/http/detail/request_framing.h"

#include <algorithm>
#include <optional>

namespace game_server::web::detail {

namespace {

bool IsOws(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsOws(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsOws(text.back())) text.remove_suffix(1);
    return text;
}

// The elements of a comma-separated field value, false for a list with an
// empty element: some readers skip those and others do not, and framing is
// no place for two readings.
bool AppendElements(std::string_view value, std::vector<std::string_view>& elements) {
    while (true) {
        const auto comma = value.find(',');
        const auto element = Trimmed(value.substr(0, comma));
        if (element.empty()) return false;
        elements.push_back(element);
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool FramingIsPlain(unsigned httpVersion, const std::vector<std::string_view>& transferEncodings,
                    const std::vector<std::string_view>& contentLengths) {
    if (!transferEncodings.empty()) {
        // A transfer coding in HTTP/1.0 has no agreed meaning; next to a
        // length, two framings disagree.
        if (httpVersion < 11 || !contentLengths.empty()) return false;
        std::vector<std::string_view> codings;
        for (const auto value : transferEncodings) {
            if (!AppendElements(value, codings)) return false;
        }
        return codings.size() == 1 && EqualsIgnoringCase(codings.front(), "chunked");
    }
    std::optional<std::string_view> length;
    for (const auto value : contentLengths) {
        std::vector<std::string_view> elements;
        if (!AppendElements(value, elements)) return false;
        for (const auto element : elements) {
            // Leading zeros make a number equal to another spelled otherwise:
            // compared as text, "05" and "5" differ and are refused.
            if (!AllDigits(element) || (length && *length != element)) return false;
            length = element;
        }
    }
    return true;
}

}  // namespace game_server::web::detail
