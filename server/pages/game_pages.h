#pragma once

#include <string>

#include "platform/clock/clock.h"
#include "server/pages/page_frame.h"
#include "server/pages/player_cookies.h"
#include "server/payment/purchase_desk.h"
#include "server/storage/database.h"

namespace game_server {

// The game's own pages: the top page, the index page with the coin shop,
// "mypage/index.php", "native_app/settings.php" and the purchase finish
// page. They show the wallet of the viewer named by "opensocial_viewer_id";
// "olpm=1" asks for the compact layout.
//
// One balance: coins are granted to the device's id while the home page is
// the account's, so where the player's cookies name the other id too
// (player_cookies.h) the home, my and finish pages show the coins of both
// as one balance, saying how many of them were bought on this device. The
// wallets themselves, the grants and every grant-once rule stay as they
// are: only what the pages show adds them up.
class GamePages {
public:
    static constexpr const char* kFinishPath = "payment/na_purchase_finish.php";

    GamePages(PurchaseDesk& desk, Database& database, const platform::Clock& clock);

    std::string Top(const QueryParams& query);
    std::string Index(const QueryParams& query, const PlayerCookies& cookies = {});
    std::string MyPage(const QueryParams& query, const PlayerCookies& cookies = {});
    std::string Settings(const QueryParams& query);
    std::string PurchaseFinish(const QueryParams& query, const PlayerCookies& cookies = {});

private:
    struct PlayerCoins {
        std::int64_t total = 0;
        std::int64_t onDevice = 0;  // of the total; shown when both ids are known
        bool bothIds = false;
    };
    PlayerCoins coinsOf(const std::string& account, const std::string& device);

    PurchaseDesk& desk_;
    Database& database_;
    const platform::Clock& clock_;
    std::string paymentSecret_;
};

}  // namespace game_server
