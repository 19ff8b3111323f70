/*
 * Collects a page's title, footer states, music, layout and content, and writes them out as one
 * HTML document. The setters return the frame so that calls can be chained, and Render only reads,
 * so it can be repeated. Settings left alone leave no attribute on the body tag.
 */
#include "server/pages/page_frame.h"

#include "server/detail/html_text.h"

namespace game_server {

std::string QueryValue(const QueryParams& query, const std::string& name) {
    const auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
}

PageFrame::PageFrame(std::string title, ReportPath reportPath) : title_(std::move(title)), reportPath_(reportPath) {}

PageFrame& PageFrame::SetFooter(int button, Footer state) {
    // Drops the button's earlier state, so each button is listed once and the last call wins.
    // SetAllFooters followed by SetFooter(3, ...) therefore changes button 3 alone.
    std::erase_if(footers_, [&](const auto& entry) { return entry.first == button; });
    footers_.emplace_back(button, state);
    return *this;
}

PageFrame& PageFrame::SetAllFooters(Footer state) {
    for (int button = 2; button <= 4; ++button) SetFooter(button, state);
    return *this;
}

PageFrame& PageFrame::SetMusic(std::string clipName) {
    music_ = std::move(clipName);
    return *this;
}

PageFrame& PageFrame::SetCompact(bool compact) {
    compact_ = compact;
    return *this;
}

PageFrame& PageFrame::Add(std::string_view html) {
    // Appended as it is, in call order; only the title and the music name are escaped in Render.
    content_ += html;
    return *this;
}

std::string PageFrame::Render() const {
    std::string footer;
    // Button 2 enabled and button 3 disabled give "2:1,3:2", the numbers being the values of the
    // Footer enum. Digits, colons and commas need no escaping.
    for (const auto& [button, state] : footers_) {
        if (!footer.empty()) footer += ",";
        footer += std::to_string(button) + ":" + std::to_string(static_cast<int>(state));
    }
    std::string body = "<body";
    if (compact_) body += " class=\"olpm\"";
    if (reportPath_ == ReportPath::Yes) body += " data-url-cur";
    if (!footer.empty()) body += " data-footer=\"" + footer + "\"";
    if (!music_.empty()) body += " data-bgm=\"" + detail::HtmlEscape(music_) + "\"";
    body += ">";
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>mirlo - " + detail::HtmlEscape(title_) + "</title>\n"
           "<link rel=\"stylesheet\" href=\"/tq_mirlo/static/mirlo.css\">\n"
           "<script src=\"/tq_mirlo/static/mirlo_bridge.js\" defer></script>\n</head>\n" +
           body + "\n<header><h1>mirlo</h1></header>\n<main>\n<div id=\"bridge-notice\" hidden></div>\n" + content_ +
           "</main>\n</body>\n</html>\n";
}

}  // namespace game_server
