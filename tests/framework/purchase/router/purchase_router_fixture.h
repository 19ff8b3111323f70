#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "framework/purchase/router/purchase_router.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/store/local_store.h"
#include "platform/store/network_reachability.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace purchase_testing {

using VelderFramework::PurchaseRouter;
using Error = PurchaseRouter::PurchaseError;
using ReadyError = PurchaseRouter::PurchaseReadyError;
using State = PurchaseRouter::RouterState;
using Outcome = platform::store::LocalStoreBackend::PurchaseOutcome;
using testing_support::ReceivedRequest;
using testing_support::TestResponse;

inline constexpr const char* kReadyPath = "/tq_mirlo/payment/na_purchase_ready.php";
inline constexpr const char* kTicketPath = "/tq_mirlo/payment/na_purchase_ticket.php";
inline constexpr const char* kReceiptPath = "/tq_mirlo/payment/na_purchase.php";
inline constexpr const char* kPaidPath = "/tq_mirlo/payment/na_purchase_paid.php";
inline constexpr const char* kCancelPath = "/tq_mirlo/payment/na_purchase_cancel.php";

// The game server's purchase desk on the loopback server: tickets, receipts
// checked with the store's public key and granted once per transaction id
// (as a real server keys its grants), paid reports, cancel reports. Scripted
// failures come first; handlers run on the server's threads.
class PurchaseDesk {
public:
    void Install(testing_support::TestHttpServer& server, std::string storePublicKey);

    // The next receipt (or paid) posts are answered with these statuses and
    // body "refused <n>" instead of being granted.
    void FailReceipts(std::vector<int> codes);
    void FailPaid(std::vector<int> codes);
    // Receipts are granted, but their answers are held until released.
    void HoldReceiptAnswers();

    // Transaction id -> receipt and paid posts that carried it (granted or not).
    std::map<std::string, int> Deliveries() const;
    // Transaction ids granted, each at most once however often it came.
    std::vector<std::string> Granted() const;

private:
    TestResponse grant(const ReceivedRequest& request, std::vector<int>& failures, bool hold, const char* answer);

    mutable std::mutex mutex_;
    std::string publicKey_;
    std::vector<int> receiptFailures_;
    std::vector<int> paidFailures_;
    bool holdReceipts_ = false;
    int tickets_ = 0;
    std::map<std::string, int> deliveries_;
    std::vector<std::string> granted_;
};

struct ReadyFailure {
    ReadyError error;
    int code;
    std::string reason;
};

struct PurchaseFailure {
    std::string purchaseId;
    Error error;
    int code;
    std::string reason;
};

// What one router told its creator and the app.
struct RouterEvents {
    int ready = 0;
    std::vector<ReadyFailure> readyFailures;
    std::vector<std::string> succeeded;
    std::vector<PurchaseFailure> failed;
    std::vector<std::string> background;
};

// One run of the app: its network facility, store, engine with the
// dispatcher and the store's pump. Destroying it is the app being killed.
struct AppRun {
    AppRun(const platform::ManualClock& clock, platform::store::StoreSettings settings);
    ~AppRun();

    platform::HttpClient http;
    platform::store::LocalStore store;
    platform::Engine engine;
    VelderFramework::VelderMainthreadDispatcher* dispatcher = nullptr;
};

// Routers on the manual clock, against the purchase desk on a loopback
// server, with a local store in a scratch directory.
class PurchaseRouterFixture : public ::testing::Test {
protected:
    enum class Delegates { Recording, Absent };

    PurchaseRouterFixture();
    ~PurchaseRouterFixture() override;

    void StartApp();
    // Drops the router and the whole run without any further frame.
    void KillApp();

    std::shared_ptr<PurchaseRouter> CreateRouter(RouterEvents& events, Delegates delegates = Delegates::Recording);
    // Creates `router` and runs frames until it is ready.
    void StartReadyRouter();
    // Commits a purchase of `productId` as the framework would.
    void Purchase(const std::string& productId, const std::string& purchaseId = "purchase-1",
                  std::shared_ptr<PurchaseRouter> on = nullptr, RouterEvents* into = nullptr);

    // Frames until `done` (network answers come in real time; bounded).
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Frames until `done`, moving the clock by `step` in every frame in which no request is open.
    bool RunClockUntil(const std::function<bool()>& done, double seconds, double step = 0.05);
    void Frames(int count);
    double ClockSeconds() const { return platform::TicksToSeconds(clock.UtcNow() - startTicks); }

    // Requests to `path` as the server saw them.
    std::vector<ReceivedRequest> Requests(const std::string& path) const;
    // Request starts as the header delegate saw them: (path, clock seconds).
    std::vector<double> SendTimes(const std::string& path) const;
    std::vector<std::string> ConnectionIds() const;
    std::optional<platform::store::StoreTransaction> OnlyTransaction() const;

public:
    static std::string ProductList();

protected:
    testing_support::ScratchDir scratch;
    testing_support::LogCapture log;
    platform::ManualClock clock;
    platform::Ticks startTicks = clock.UtcNow();
    platform::store::NetworkState network;
    testing_support::TestHttpServer server;
    PurchaseDesk desk;
    std::unique_ptr<AppRun> app;
    RouterEvents events;
    std::shared_ptr<PurchaseRouter> router;

private:
    struct Sent {
        std::string url;
        double at;
    };
    std::vector<Sent> sent_;
    std::vector<std::string> connectionIds_;
    int inFlight_ = 0;
};

}  // namespace purchase_testing
