#include "server/core/game_server.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/log/log.h"
#include "server/auth/token_service.h"
#include "server/backend/account_desk.h"
#include "server/http/api_routes.h"
#include "server/http/backend_routes.h"
#include "server/http/bundle_routes.h"
#include "server/http/page_routes.h"
#include "server/http/route_text.h"
#include "server/http/web_server.h"
#include "server/maintenance/maintenance_switch.h"
#include "server/pages/game_pages.h"
#include "server/pages/maintenance_page.h"
#include "server/payment/product_table.h"
#include "server/payment/purchase_desk.h"
#include "server/publishing/published_lists.h"
#include "server/storage/database.h"

namespace game_server {

namespace {

constexpr const char* kHost = "127.0.0.1";
// 1 << 20 is 1,048,576 bytes, the longest request body the web server is told to take.
constexpr std::size_t kMaxBody = 1 << 20;

// The path below "/tq_mirlo/", or absent for paths outside the game.
std::optional<std::string_view> GamePath(std::string_view path) {
    // substr clamps its length, so a path shorter than the prefix compares unequal instead of
    // throwing. "/tq_mirlo/" itself yields a present but empty view, which differs from absent.
    // The view points into the caller's path.
    if (path.substr(0, kGameBase.size()) != kGameBase) return std::nullopt;
    return path.substr(kGameBase.size());
}

}  // namespace

// Members are initialized in the order they are declared, whatever the initializer list says.
// `settings` and `database` must stay first because the later members are built from them, and
// `http` must stay below the services so that it is destroyed before what its handlers refer to.
struct GameServer::Parts {
    Parts(ServerSettings s, const platform::Clock& clock, ReceiptVerifier verifier)
        : settings(std::move(s)),
          database(settings.Storage(), settings.reset ? Database::Start::Reset : Database::Start::KeepData),
          tokens(database, clock, settings.tokenLifetimeSeconds, settings.refreshGraceSeconds),
          desk(database, clock, std::move(verifier), settings.receiptOrigin),
          accounts(database, clock, settings.passwordIterations, settings.logins),
          maintenance(database, clock, settings.stateCacheSeconds),
          lists(database, clock, settings.stateCacheSeconds),
          pages(desk, database, clock),
          http(clock, settings.connections) {}

    ServerSettings settings;
    Database database;
    TokenService tokens;
    PurchaseDesk desk;
    AccountDesk accounts;
    MaintenanceSwitch maintenance;
    PublishedLists lists;
    GamePages pages;
    web::Server http;
    std::thread listener;
    // Set by the listener thread once listening has returned, so that Start's wait also ends when
    // the server never gets to run.
    std::atomic<bool> listenerDone{false};
    // 0 until Start has bound a port, then the port really in use, even when the settings asked
    // for 0.
    std::uint16_t port = 0;
};

GameServer::GameServer(ServerSettings settings, const platform::Clock& clock, ReceiptVerifier verifier)
    : parts_(std::make_unique<Parts>(std::move(settings), clock, std::move(verifier))) {
    // The lambdas below keep this reference after the constructor returns; it stays valid because
    // Parts lives on the heap and is never replaced.
    auto& p = *parts_;
    // Only a warning: a credential of another length is still passed to the API routes as it is.
    if (p.settings.bootCredential.size() != 3) platform::Log::Warning("server: the boot credential should be 3 bytes long");
    p.database.Transaction([](Connection& c) { ProductTable(c).SeedIfEmpty(ProductTable::DemoCatalog()); });
    if (p.settings.demoAccount) {
        const auto& demo = *p.settings.demoAccount;
        p.accounts.EnsureUser(demo.mail, demo.password, demo.userName);
    }

    // Read once now, so that a database that stalls later finds them kept.
    p.maintenance.Covers("");
    p.lists.AnswerFor(std::nullopt);

    if (p.settings.tls) p.http.set_tls(*p.settings.tls);
    p.http.set_payload_max_length(kMaxBody);
    // Handled ends the request with the maintenance page, while Unhandled lets it go on to its
    // route. Paths outside the game, such as those under "/backend/v1/", are not checked, so the
    // switch does not stop them.
    p.http.set_pre_routing_handler([&p](const web::Request& request, web::Response& response) {
        const auto gamePath = GamePath(request.path);
        if (!gamePath || !p.maintenance.Covers(*gamePath)) return web::Server::HandlerResponse::Unhandled;
        SendHtml(response, 599, MaintenancePage());
        return web::Server::HandlerResponse::Handled;
    });
    // Rethrowing is how the type behind an exception_ptr is recovered. Something thrown that is no
    // std::exception keeps the text "unknown error". The details go to the log only; the client
    // gets a fixed text.
    p.http.set_exception_handler([](const web::Request& request, web::Response& response, std::exception_ptr error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        platform::Log::Error("server: " + request.method + " " + request.path + " failed: " + what);
        Send(response, ApiAnswer::Text(500, "internal error"));
    });
    // Every game answer tells the client of newer asset-bundle lists, so the
    // framework's update path starts from whatever the client asked.
    p.http.set_answer_hook([&p](const web::Request& request, web::Response& response) {
        if (!GamePath(request.path)) return;
        // Stays absent when the client sent no "resversion", which AnswerFor can tell apart from a
        // header that is present but empty.
        std::optional<std::string> used;
        if (request.has_header("resversion")) used = request.get_header_value("resversion");
        if (auto announced = p.lists.AnswerFor(used)) response.set_header("resversion", *announced);
    });
    p.http.set_error_handler([](const web::Request&, web::Response& response) {
        // Fills in only a 404 without a body, so a page or text that a route wrote for its own 404
        // is kept.
        if (response.body.empty() && response.status == 404) response.set_content("not found", "text/plain");
    });
    p.http.set_logger([](const web::Request& request, const web::Response& response) {
        platform::Log::Info("server: " + request.method + " " + request.path + " -> " + std::to_string(response.status));
    });

    AddApiRoutes(p.http, p.tokens, p.desk, p.settings.bootCredential, p.settings.dropRefreshAnswers);
    AddPageRoutes(p.http, p.pages);
    AddBackendRoutes(p.http, p.accounts);
    if (!p.settings.bundleDirectory.empty()) {
        std::filesystem::create_directories(p.settings.bundleDirectory);
        AddBundleRoutes(p.http, p.settings.bundleDirectory, p.settings.stallBundlesAfter);
    }
}

// A std::thread destroyed while joinable terminates the process, so the listener is joined before
// Parts goes away.
GameServer::~GameServer() { Stop(); }

void GameServer::Start() {
    auto& p = *parts_;
    // The thread stays joinable until Stop joins it, so a second Start does nothing, even if the
    // event loop has already ended by itself.
    if (p.listener.joinable()) return;
    // Binding happens on the caller's thread, so a failure reaches the caller as an exception and
    // no listener is left behind.
    if (p.settings.port == 0) {
        const int port = p.http.bind_to_any_port(kHost);
        if (port <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1: " + p.http.bind_error());
        p.port = static_cast<std::uint16_t>(port);
    } else {
        if (!p.http.bind_to_port(kHost, p.settings.port)) {
            throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(p.settings.port) + ": " +
                                     p.http.bind_error());
        }
        p.port = p.settings.port;
    }
    // Needs `port` from the lines above, since Origin() would otherwise end in ":0", and runs
    // before the listener starts so that no request finds the link base unset.
    p.accounts.SetLinkBase(p.settings.publicBaseUrl.empty() ? Origin() : p.settings.publicBaseUrl);
    // After a Stop this is still true from the last run, and the wait below would end at once.
    p.listenerDone = false;
    p.listener = std::thread([&p] {
        p.http.listen_after_bind();
        p.listenerDone = true;
    });
    // Stop only reaches a server that runs, so wait until it does.
    while (!p.http.is_running() && !p.listenerDone) std::this_thread::yield();
    platform::Log::Info("server: serving " + BaseUrl());
}

void GameServer::Stop() {
    auto& p = *parts_;
    if (!p.listener.joinable()) return;
    // The order matters: join waits for listening to return, which stop brings about.
    p.http.stop();
    p.listener.join();
}

std::uint16_t GameServer::Port() const { return parts_->port; }

std::string GameServer::Origin() const {
    return std::string(parts_->http.serves_tls() ? "https://" : "http://") + kHost + ":" +
           std::to_string(parts_->port);
}

std::string GameServer::BaseUrl() const { return Origin() + std::string(kGameBase); }

web::ConnectionCounts GameServer::Connections() const { return parts_->http.connection_counts(); }

TokenService& GameServer::Tokens() { return parts_->tokens; }

MaintenanceSwitch& GameServer::Maintenance() { return parts_->maintenance; }

AccountDesk& GameServer::Accounts() { return parts_->accounts; }

PublishedLists& GameServer::Lists() { return parts_->lists; }

}  // namespace game_server
