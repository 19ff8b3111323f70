#pragma once

#include <string>

#include "platform/clock/clock.h"
#include "server/pages/page_frame.h"
#include "server/payment/purchase_desk.h"
#include "server/storage/database.h"

namespace game_server {

// The game's own pages: the top page, the index page with the coin shop,
// "mypage/index.php", "native_app/settings.php" and the purchase finish
// page. They show the wallet of the viewer named by "opensocial_viewer_id";
// "olpm=1" asks for the compact layout.
class GamePages {
public:
    static constexpr const char* kFinishPath = "payment/na_purchase_finish.php";

    GamePages(PurchaseDesk& desk, Database& database, const platform::Clock& clock);

    std::string Top(const QueryParams& query);
    std::string Index(const QueryParams& query);
    std::string MyPage(const QueryParams& query);
    std::string Settings(const QueryParams& query);
    std::string PurchaseFinish(const QueryParams& query);

private:
    PurchaseDesk& desk_;
    Database& database_;
    const platform::Clock& clock_;
    std::string paymentSecret_;
};

}  // namespace game_server
