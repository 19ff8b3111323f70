#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace game_server {

// Query parameters of a page request (the same shape as the HTTP library's).
using QueryParams = std::multimap<std::string, std::string>;

// The first value of `name`, or empty.
std::string QueryValue(const QueryParams& query, const std::string& name);

// One page of the game: the shared head (style sheet, bridge script) and
// body attributes that make the bridge report the page's path, footer
// states and music on load. Content is HTML the caller has escaped.
class PageFrame {
public:
    enum class Footer { Enabled = 1, Disabled = 2 };
    enum class ReportPath { Yes, No };

    explicit PageFrame(std::string title, ReportPath reportPath = ReportPath::Yes);

    PageFrame& SetFooter(int button, Footer state);
    PageFrame& SetAllFooters(Footer state);  // buttons 2, 3 and 4
    PageFrame& SetMusic(std::string clipName);
    PageFrame& SetCompact(bool compact);
    PageFrame& Add(std::string_view html);

    std::string Render() const;

private:
    std::string title_;
    ReportPath reportPath_;
    std::vector<std::pair<int, Footer>> footers_;
    std::string music_;
    bool compact_ = false;
    std::string content_;
};

}  // namespace game_server
