/*
 * Keeps the record of grants and the wallet totals that follow from it. GrantOnce is the one place
 * here that writes, and the insert into grants decides whether coins are added at all. The other
 * methods read either table, apart from LockViewer, which only takes a lock.
 */
#include "server/payment/coin_ledger.h"

namespace game_server {

namespace {

// Read takes the columns by position, so this order and the indexes there must change together.
constexpr const char* kColumns = "SELECT transaction_id, ticket_id, viewer_id, product_id, coins, route FROM grants ";

// Any route text other than "paid" reads as Purchase.
Grant Read(const Statement& row) {
    return Grant{row.Text(0), row.Text(1), row.Text(2), row.Text(3),
                 row.Int(4),  row.Text(5) == "paid" ? GrantRoute::Paid : GrantRoute::Purchase};
}

}  // namespace

std::optional<Grant> CoinLedger::Find(std::string_view transactionId) {
    auto query = connection_.Prepare(std::string(kColumns) + "WHERE transaction_id = ?");
    query.Bind(1, transactionId);
    if (!query.Step()) return std::nullopt;
    return Read(query);
}

std::vector<Grant> CoinLedger::GrantsOf(std::string_view viewerId) {
    auto query = connection_.Prepare(std::string(kColumns) + "WHERE viewer_id = ? ORDER BY granted_at DESC, rowid DESC");
    query.Bind(1, viewerId);
    std::vector<Grant> grants;
    while (query.Step()) grants.push_back(Read(query));
    return grants;
}

std::optional<std::int64_t> CoinLedger::GrantOnce(const Grant& grant, platform::Ticks at) {
    // A conflicting row is skipped without an error, which is how a repeated transaction shows
    // itself: no row is inserted.
    constexpr const char* kInsertGrant =
        "INSERT INTO grants (transaction_id, ticket_id, viewer_id, product_id, coins, route, granted_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";
    // `excluded` is the row that could not be inserted, so a wallet of 300 and a grant of 100 give
    // 400; a viewer with no wallet yet starts with the grant's coins.
    constexpr const char* kAddCoins =
        "INSERT INTO wallets (viewer_id, coins) VALUES (?, ?) "
        "ON CONFLICT(viewer_id) DO UPDATE SET coins = wallets.coins + excluded.coins";
    // Both branches share these seven values; the Postgres statement holds the same insert and
    // takes its wallet values from the rows returned, so it needs no further parameters.
    const auto bind = [&](Statement statement) {
        statement.Bind(1, grant.transactionId)
            .Bind(2, grant.ticketId)
            .Bind(3, grant.viewerId)
            .Bind(4, grant.productId)
            .Bind(5, grant.coins)
            .Bind(6, grant.route == GrantRoute::Paid ? "paid" : "purchase")
            .Bind(7, at);
        return statement;
    };
    if (connection_.Kind() == Backend::Postgres) {
        // One statement: the grant, the coins it adds, and the balance after.
        auto query = bind(connection_.Prepare(
            std::string("WITH granted AS (") + kInsertGrant + " RETURNING viewer_id, coins) " +
            "INSERT INTO wallets (viewer_id, coins) SELECT viewer_id, coins FROM granted "
            "ON CONFLICT(viewer_id) DO UPDATE SET coins = wallets.coins + excluded.coins RETURNING coins"));
        // A repeated transaction leaves `granted` empty, so no wallet is touched and no row comes
        // back.
        if (!query.Step()) return std::nullopt;
        return query.Int(0);
    }
    bind(connection_.Prepare(kInsertGrant)).Run();
    // Must directly follow the insert, since another statement would change the count it reads.
    // Stopping here keeps a repeat from adding coins twice.
    if (connection_.Changes() == 0) return std::nullopt;
    connection_.Prepare(kAddCoins).Bind(1, grant.viewerId).Bind(2, grant.coins).Run();
    return Balance(grant.viewerId);
}

// The "viewer " prefix sets these keys apart from lock keys of other kinds that might hold the
// same id.
void CoinLedger::LockViewer(std::string_view viewerId) { connection_.LockKey("viewer " + std::string(viewerId)); }

std::int64_t CoinLedger::Balance(std::string_view viewerId) {
    auto query = connection_.Prepare("SELECT coins FROM wallets WHERE viewer_id = ?");
    query.Bind(1, viewerId);
    // A viewer without a wallet row has 0 coins, not an error.
    return query.Step() ? query.Int(0) : 0;
}

// Counts grants by either route, with or without a ticket.
std::int64_t CoinLedger::PurchaseCount(std::string_view viewerId, std::string_view productId) {
    auto query = connection_.Prepare("SELECT COUNT(*) FROM grants WHERE viewer_id = ? AND product_id = ?");
    query.Bind(1, viewerId).Bind(2, productId);
    return query.Step() ? query.Int(0) : 0;
}

}  // namespace game_server
