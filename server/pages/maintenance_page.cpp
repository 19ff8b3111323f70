/*
 * Builds the fixed maintenance body; the frame is told not to report its path, so the body tag
 * carries no `data-url-cur`.
 */
#include "server/pages/maintenance_page.h"

#include "server/pages/page_frame.h"

namespace game_server {

std::string MaintenancePage() {
    PageFrame page("maintenance", PageFrame::ReportPath::No);
    page.Add("<div class=\"card\"><h2>Under maintenance</h2><p>mirlo is being looked after. Please come back a little "
             "later.</p></div>\n");
    return page.Render();
}

}  // namespace game_server
