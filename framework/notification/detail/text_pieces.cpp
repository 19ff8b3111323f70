/*
 * Splits and rewrites text in single left-to-right passes. The pieces are views into the caller's
 * text, which must outlive them.
 */
#include "framework/notification/detail/text_pieces.h"

namespace VelderFramework::Notification::detail {

std::vector<std::string_view> SplitAll(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
        pieces.push_back(text.substr(start, at - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern matches everywhere without advancing the start, so the loop below would
    // never end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // Resumes after the match, so inserted text is not searched again: "aaa" with "aa" replaced by
    // "b" gives "ba".
    for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
        out.append(text.substr(start, at - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace VelderFramework::Notification::detail
