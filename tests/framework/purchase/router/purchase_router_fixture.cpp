/*
 * Runs purchase routers against a scripted game server and a local store, so that a test can
 * follow a whole purchase, kill the app and start it again. Server routes answer from the desk on
 * the server's threads, under its mutex, while purchases are committed to the current run's
 * dispatcher and advance with engine frames. The desk and every run use one store directory, so
 * receipts signed by the store verify at the desk. The recording delegates count open requests,
 * and RunClockUntil moves the manual clock only while that count is zero.
 */
#include "tests/framework/purchase/router/purchase_router_fixture.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "framework/purchase/product/product_info.h"
#include "platform/engine/scene_object.h"
#include "platform/store/receipt.h"
#include "platform/store/store_keys.h"
#include "platform/store/store_updater.h"

namespace purchase_testing {

namespace {

// The constructor takes the keys from this directory and each run opens its store on it, so a
// restarted app finds what the killed one left there.
platform::store::StoreSettings TestStoreSettings(const testing_support::ScratchDir& scratch) {
    return platform::store::StoreSettings{scratch / "platform" / "store", "GooglePlay", "velder.test"};
}

}  // namespace

// ---- purchase desk ----

void PurchaseDesk::Install(testing_support::TestHttpServer& server, std::string storePublicKey) {
    // Written without the lock, so it has to be in place before the handlers that read it are
    // registered.
    publicKey_ = std::move(storePublicKey);
    server.Respond("GET", kReadyPath, TestResponse::Text(200, PurchaseRouterFixture::ProductList()));
    server.On("POST", kTicketPath, [this](const ReceivedRequest&) {
        std::lock_guard lock(mutex_);
        // The counter rises before use, so the first ticket is "ticket-1". Tests rely on that
        // numbering.
        return TestResponse::Text(200, "ticket-" + std::to_string(++tickets_));
    });
    server.On("POST", kReceiptPath, [this](const ReceivedRequest& request) {
        std::lock_guard lock(mutex_);
        // The scripted failures go in by reference because grant uses them up. The caller must
        // already hold the mutex, as grant does not lock it.
        return grant(request, receiptFailures_, holdReceipts_, "granted");
    });
    server.On("POST", kPaidPath, [this](const ReceivedRequest& request) {
        std::lock_guard lock(mutex_);
        // Paid posts share the receipts' checks and grants but are not held, and their answer
        // reads "paid" followed by the transaction id.
        return grant(request, paidFailures_, false, "paid");
    });
    server.Respond("POST", kCancelPath, TestResponse::Text(200, ""));
}

TestResponse PurchaseDesk::grant(const ReceivedRequest& request, std::vector<int>& failures, bool hold,
                                 const char* answer) {
    // With exceptions turned off, malformed JSON gives a discarded value. That is not an object,
    // so it ends in the 400 below.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("ticketId") || !body.contains("data"))
        return TestResponse::Text(400, "bad body");
    const auto receipt = platform::store::VerifyReceipt(publicKey_, body["data"].get<std::string>());
    if (!receipt) return TestResponse::Text(400, "bad receipt");
    const auto ticketId = body["ticketId"].get<std::string>();
    // An empty ticket is let through, because a transaction that no purchase started has none to
    // name. A ticket that is given must equal the payload signed into the receipt.
    if (!ticketId.empty() && ticketId != receipt->payload) return TestResponse::Text(400, "ticket mismatch");
    // Counted after the checks but before any scripted refusal, so refused deliveries count and
    // unverifiable posts do not. With four scripted failures the fourth answer is "refused 4".
    ++deliveries_[receipt->transactionId];
    if (!failures.empty()) {
        const int code = failures.front();
        // Each code serves one post: FailReceipts({503}) refuses the first delivery and lets the
        // second be granted.
        failures.erase(failures.begin());
        return TestResponse::Text(code, "refused " + std::to_string(deliveries_[receipt->transactionId]));
    }
    // A repeated delivery is answered with 200 like the first but adds no second grant.
    if (std::find(granted_.begin(), granted_.end(), receipt->transactionId) == granted_.end())
        granted_.push_back(receipt->transactionId);
    auto response = TestResponse::Text(200, std::string(answer) + " " + receipt->transactionId);
    // Holding comes after the grant is recorded, which gives the case where the server has granted
    // and the app does not know it yet.
    return hold ? TestResponse::Held(response) : response;
}

void PurchaseDesk::FailReceipts(std::vector<int> codes) {
    // The lock is needed because the server's threads take codes from this list while a test may
    // be replacing it. Codes not yet used are dropped.
    std::lock_guard lock(mutex_);
    receiptFailures_ = std::move(codes);
}

void PurchaseDesk::FailPaid(std::vector<int> codes) {
    std::lock_guard lock(mutex_);
    paidFailures_ = std::move(codes);
}

void PurchaseDesk::HoldReceiptAnswers() {
    std::lock_guard lock(mutex_);
    // Stays on for the rest of the test, as nothing in the desk turns it off again.
    holdReceipts_ = true;
}

std::map<std::string, int> PurchaseDesk::Deliveries() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a caller's map does not change while handlers go on
    // counting.
    return deliveries_;
}

std::vector<std::string> PurchaseDesk::Granted() const {
    std::lock_guard lock(mutex_);
    return granted_;
}

// ---- one run of the app ----

AppRun::AppRun(const platform::ManualClock& clock, platform::store::StoreSettings settings)
    : store(std::move(settings)), engine(clock) {
    auto& object = engine.CreateObject(std::string(VelderFramework::VelderMainthreadDispatcher::kObjectName));
    // The engine owns the component. This pointer is valid only as long as the run's engine is.
    dispatcher = &object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();
    // The updater refers to the store, which is declared before the engine and therefore destroyed
    // after it.
    object.AddComponent<platform::store::StoreUpdater>(store);
}

AppRun::~AppRun() = default;

// ---- fixture ----

PurchaseRouterFixture::PurchaseRouterFixture() {
    // The key pair is made before the first store opens on the directory, so the desk's public key
    // matches the key the store signs with.
    const auto keys = platform::store::StoreKeys::LoadOrCreate(TestStoreSettings(scratch).directory);
    desk.Install(server, keys ? keys->publicKeyPem : std::string());
    StartApp();
}

PurchaseRouterFixture::~PurchaseRouterFixture() {
    KillApp();
    // The desk is declared after the server and so is destroyed before it. Stopping here ends the
    // handlers that hold a pointer to the desk while the desk still exists.
    server.Stop();
}

void PurchaseRouterFixture::StartApp() {
    // Call KillApp first if a run exists: the assignment builds the new run before it destroys the
    // old one, and two stores would share the directory meanwhile.
    app = std::make_unique<AppRun>(clock, TestStoreSettings(scratch));
    // Requests of a killed run get no answer through the delegate. A count left above zero would
    // keep RunClockUntil from ever moving the clock.
    inFlight_ = 0;
}

void PurchaseRouterFixture::KillApp() {
    // The router was given the run's http client and store, so it is released before they go.
    // Routers that a test holds itself are not released here.
    router.reset();
    app.reset();
}

// The callbacks keep a reference to `into`, so it must outlive the router and any purchase still
// running on it.
std::shared_ptr<PurchaseRouter> PurchaseRouterFixture::CreateRouter(RouterEvents& into, Delegates delegates) {
    VelderFramework::PurchaseRouterServices services{
        clock, app->http, app->store, network, [] { return std::string("device-1"); }, server.Url("/tq_mirlo/")};
    VelderFramework::HttpRequestHeaderDelegate header;
    VelderFramework::HttpResponseHandlingDelegate response;
    // With Absent both delegates stay empty and the router falls back to its basic ones. Its
    // requests are then missing from SendTimes, ConnectionIds and the open count, so RunClockUntil
    // would move the clock while they run.
    if (delegates == Delegates::Recording) {
        // The framework's delegates stand here: they see every request go
        // out and every answer come back, then defer to the basic ones.
        header = [this](const std::string& method, const std::string& url, VelderFramework::RequestHeaders fields,
                        const VelderFramework::HttpData& data) {
            sent_.push_back({url, ClockSeconds()});
            ++inFlight_;
            return PurchaseRouter::BasicRequestHeaderDelegate(method, url, std::move(fields), data);
        };
        response = [this](const std::string& connectionId, const VelderFramework::ResponseHeaders& headers, int code,
                          const VelderFramework::HttpData& data, const std::string& reason,
                          VelderFramework::HandlingSucceeded succeeded, VelderFramework::HandlingFailed failed) {
            connectionIds_.push_back(connectionId);
            --inFlight_;
            PurchaseRouter::BasicResponseHandlingDelegate(connectionId, headers, code, data, reason, succeeded, failed);
        };
    }
    auto* dispatcher = app->dispatcher;
    // Both string conversions return their input, so the product ids and tickets seen by the
    // server and the store are exactly those the tests write.
    return PurchaseRouter::Create(
        services, [dispatcher](platform::FrameTask task) { dispatcher->Commit(std::move(task)); },
        VelderFramework::ParseProductInfos, [](const std::string& productId) { return productId; },
        [](const std::string& ticket) { return ticket; }, [&into] { ++into.ready; },
        [&into](ReadyError error, int code, const std::string& reason) {
            into.readyFailures.push_back({error, code, reason});
        },
        [&into](const std::string& body) { into.background.push_back(body); }, header, response);
}

void PurchaseRouterFixture::StartReadyRouter() {
    router = CreateRouter(events);
    // A fatal failure leaves only this function. When it is called from SetUp, googletest then
    // skips the test body.
    ASSERT_TRUE(RunUntil([&] { return router->IsPurchaseReady(); })) << ToString(router->State());
}

void PurchaseRouterFixture::Purchase(const std::string& productId, const std::string& purchaseId,
                                     std::shared_ptr<PurchaseRouter> on, RouterEvents* into) {
    auto& target = on ? on : router;
    // The callbacks keep this pointer, so a caller's own record must live until the purchase has
    // ended.
    RouterEvents* record = into ? into : &events;
    app->dispatcher->Commit(target->PurchaseAsync(
        purchaseId, productId, [record](const std::string& id) { record->succeeded.push_back(id); },
        [record](const std::string& id, Error error, int code, const std::string& reason) {
            record->failed.push_back({id, error, code, reason});
        }));
}

// The limit is real time and the manual clock stands still, so router waits and time-outs do not
// elapse here. Use RunClockUntil for those.
bool PurchaseRouterFixture::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        app->engine.RunFrame();
        if (done()) return true;
        // The short sleep gives the server and network threads time to work between frames.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

bool PurchaseRouterFixture::RunClockUntil(const std::function<bool()>& done, double seconds, double step) {
    const double until = ClockSeconds() + seconds;
    // A second limit in real time, because the manual clock does not move while a request is open
    // and the first limit might never be reached.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ClockSeconds() < until && std::chrono::steady_clock::now() < deadline) {
        app->engine.RunFrame();
        if (done()) return true;
        // Freezing the clock during requests keeps network latency out of the recorded times. With
        // the default step of 0.05, a wait of one second takes about 20 idle frames.
        if (inFlight_ == 0)
            clock.AdvanceSeconds(step);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

void PurchaseRouterFixture::Frames(int count) { app->engine.RunFrames(count); }

std::vector<ReceivedRequest> PurchaseRouterFixture::Requests(const std::string& path) const {
    std::vector<ReceivedRequest> matching;
    for (auto& request : server.Received())
        if (request.path == path) matching.push_back(request);
    return matching;
}

std::vector<double> PurchaseRouterFixture::SendTimes(const std::string& path) const {
    std::vector<double> times;
    // Compares whole URLs as the header delegate received them, whereas Requests compares the path
    // the server saw.
    for (const auto& sent : sent_)
        if (sent.url == server.Url(path)) times.push_back(sent.at);
    return times;
}

std::vector<std::string> PurchaseRouterFixture::ConnectionIds() const { return connectionIds_; }

std::optional<platform::store::StoreTransaction> PurchaseRouterFixture::OnlyTransaction() const {
    const auto all = app->store.Transactions();
    // No transaction and several transactions both give nullopt, so a test that dereferences the
    // result also asserts that there is exactly one.
    if (all.size() != 1) return std::nullopt;
    return all.front();
}

std::string PurchaseRouterFixture::ProductList() {
    using VelderFramework::ProductInfo;
    // The third product is listed but marked as not available, which gives the tests a known id
    // that must still be refused.
    const VelderFramework::ProductInfos list{{
        ProductInfo("100_gold_coins", "coins_100", true, "a hundred"),
        ProductInfo("1000_gold_coins", "coins_1000", true, "a thousand"),
        ProductInfo("10000_gold_coins", "coins_10000", false, "ten thousand"),
    }};
    return nlohmann::ordered_json(list).dump();
}

}  // namespace purchase_testing
