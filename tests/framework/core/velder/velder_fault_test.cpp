// Every request kind of the framework against every fault of the loopback
// server: exactly one outcome, never a failure reported as success, and
// nothing kept from a bad answer (no token, no product list, no store
// purchase, no confirmed transaction).
#include <cstdlib>
#include <iostream>
#include <random>

#include "tests/framework/core/velder/store_fixture.h"

namespace velder_testing {
namespace {

using Fault = TestResponse::Fault;
using VelderFramework::ErrorCodes;
using VelderFramework::VelderStatus;

constexpr const char* kApiPath = "/tq_mirlo/api/call.php";
// 8 << 20 is 8388608 bytes. A huge answer is complete, so it is the one fault that may end in
// success, and the tests compare body and token sizes with this exact number to catch a shortened
// one.
constexpr std::size_t kHugeBytes = std::size_t{8} << 20;

// Ticket and Receipt are the two POST steps of one purchase; Ready is the product list request
// that has to succeed before purchasing.
enum class Kind { Boot, Refresh, ApiCall, Ready, Ticket, Receipt };

struct Cell {
    Kind kind;
    Fault fault;
};

// The result becomes part of a test name, where GoogleTest accepts only letters, digits and
// underscores, so a new kind needs a distinct name of that form.
const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Boot: return "Boot";
    case Kind::Refresh: return "Refresh";
    case Kind::ApiCall: return "ApiCall";
    case Kind::Ready: return "Ready";
    case Kind::Ticket: return "Ticket";
    case Kind::Receipt: return "Receipt";
    }
    return "?";
}

// Names every fault listed here, including None, Stall and CloseDelimited, which EveryCell does
// not use.
const char* FaultName(Fault fault) {
    switch (fault) {
    case Fault::None: return "None";
    case Fault::Garbage: return "Garbage";
    case Fault::Truncated: return "Truncated";
    case Fault::Reset: return "Reset";
    case Fault::NeverAnswer: return "NeverAnswer";
    case Fault::Drip: return "Drip";
    case Fault::Huge: return "Huge";
    case Fault::RandomStatus: return "RandomStatus";
    case Fault::Stall: return "Stall";
    case Fault::CloseDelimited: return "CloseDelimited";
    }
    return "?";
}

// GoogleTest finds this overload through the namespace of Cell and uses it to describe the
// parameter of a failing test.
void PrintTo(const Cell& cell, std::ostream* out) { *out << KindName(cell.kind) << " against " << FaultName(cell.fault); }

// The random statuses come from this seed, printed so that a failing run
// can be repeated with VELDER_FAULT_SEED.
std::uint32_t FaultSeed() {
    // The static initializer runs once per process, so all cells share one seed and the line is
    // printed once.
    static const std::uint32_t seed = [] {
        const char* given = std::getenv("VELDER_FAULT_SEED");
        // The random device is consulted only when the variable is unset. Text that is not a
        // number gives seed 0.
        const std::uint32_t value = given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                          : std::random_device{}();
        std::cout << "fault seed " << value << " (VELDER_FAULT_SEED=" << value << " repeats it)\n";
        return value;
    }();
    return seed;
}

struct FaultTable : StoreFixture, ::testing::WithParamInterface<Cell> {
    // Every call starts from the same seed, so a cell gets the same answer again when the seed is
    // repeated.
    TestResponse Faulty() const {
        TestResponse response = TestResponse::Faulty(GetParam().fault, FaultSeed());
        response.hugeBytes = kHugeBytes;
        return response;
    }

    // Frames with the clock a quarter second on every 10 ms of real time:
    // a fault's answer arrives long before the 5 s time-outs run out, and a
    // request that never ends times out within a fraction of a second.
    bool RunFaultUntil(const std::function<bool()>& done, double clockSeconds = 120) {
        // The limit is in clock time, not real time. With the quarter-second steps alone, 120 s
        // take 480 steps, about 4.8 s of real time, and a 5 s time-out takes 20 steps, about 0.2
        // s.
        const double until = ClockSeconds() + clockSeconds;
        auto nextStep = std::chrono::steady_clock::now();
        while (ClockSeconds() < until) {
            Frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= nextStep) {
                clock.AdvanceSeconds(0.25);
                // Advanced from the previous step and not from the present time, so steps missed
                // during a slow frame are made up, one for each pass of the loop.
                nextStep += std::chrono::milliseconds(10);
            }
            std::this_thread::yield();
        }
        return done();
    }
    // More frames and clock after the outcome, for a second callback to show.
    void Settle() {
        // The condition is never true, so the full 15 s of clock pass, three times the length of a
        // 5 s time-out.
        RunFaultUntil([] { return false; }, 15);
    }
};

// Collects both kinds of outcome, so a purchase reported twice or in both ways gives a Count above
// 1. The callbacks capture this, so the object must stay in place until the purchase can no longer
// report.
struct Purchase {
    std::vector<std::string> done;
    std::vector<std::string> failed;
    std::string failure;  // the last failure's codes and reason
    std::size_t Count() const { return done.size() + failed.size(); }
    void Buy() {
        Velder::Purchase(
            "p-1", "100_gold_coins", [this](const std::string& id) { done.push_back(id); },
            [this](const std::string& id, ErrorCodes codes, const std::string& reason, VelderStatus) {
                failed.push_back(id);
                // The reason is cut to 200 characters because it can carry the body of an answer,
                // which may be megabytes long.
                failure = "purchase error " + std::to_string(static_cast<int>(codes.purchaseErrorCode)) + ", http " +
                          std::to_string(codes.httpErrorCode) + ": " + reason.substr(0, 200);
            });
    }
};

// Each case installs the fault, waits for the first outcome, lets more time pass and then checks
// that there was no second one. Where success is possible at all, only Huge may have led to it;
// otherwise no token, product list or confirmed transaction may remain.
TEST_P(FaultTable, ExactlyOneOutcomeAndNothingKeptFromABadAnswer) {
    const Cell cell = GetParam();
    switch (cell.kind) {
    case Kind::Boot: {
        // Installed before Start, because the boot request goes out in the first frames after it.
        server.Respond("*", kBootPath, Faulty());
        int failures = 0;
        Velder& velder = Start();
        velder.onBootAuthFailed = [&](int, const std::string&) { ++failures; };
        ASSERT_TRUE(RunFaultUntil([&] { return failures > 0 || Velder::Auth_IsAuthenticated(); }));
        Settle();
        if (Velder::Auth_IsAuthenticated()) {
            EXPECT_EQ(cell.fault, Fault::Huge) << "a bad boot answer was taken as a token";
            // A missing token counts as size 0 here, so the check fails cleanly without reading an
            // empty optional.
            EXPECT_EQ(velder.Tokens().Load().value_or("").size(), kHugeBytes) << "only the whole answer is a token";
            EXPECT_EQ(failures, 0);
        } else {
            EXPECT_EQ(failures, 1);
            EXPECT_FALSE(std::filesystem::exists(TokenFile())) << "nothing stored from a bad boot answer";
        }
        break;
    }
    case Kind::Refresh: {
        // The log-on comes before the bad answer is installed, so token-1 is a known starting
        // point for the comparisons below.
        Velder& velder = StartLoggedOn("token-1");
        int failures = 0;
        velder.onRefreshAuthFailed = [&](int, const std::string&) { ++failures; };
        server.Respond("*", kRefreshPath, Faulty());
        server.Respond("*", kApiPath, TestResponse::Text(401, ""));
        int apiOutcomes = 0;
        // The refresh is not called directly: the 401 to this request starts it. The request
        // itself must still fail exactly once, whatever becomes of the refresh.
        Velder::Http_Get(
            Url(kApiPath), [&](const std::string&, const std::string&) { ADD_FAILURE() << "a 401 reported as success"; },
            [&](const std::string&, int code, const std::string&, VelderStatus) {
                ++apiOutcomes;
                EXPECT_EQ(code, 401);
            });
        ASSERT_TRUE(RunFaultUntil([&] {
            // A refresh can end with a callback, in the failed state without one, or with a
            // changed token. A discarded token counts as changed, since an empty optional differs
            // from any value.
            return failures > 0 || velder.Router()->IsTokenRefreshFailed() || velder.Tokens().Load() != "token-1";
        }));
        Settle();
        EXPECT_EQ(apiOutcomes, 1);
        const auto token = velder.Tokens().Load();
        if (!token) {
            // A refresh refused as unauthorized (a drawn 401) discards the dead token.
            EXPECT_EQ(cell.fault, Fault::RandomStatus) << "the token was lost to a bad refresh answer";
            EXPECT_TRUE(velder.Router()->IsTokenRefreshFailed());
            EXPECT_EQ(failures, 1);
        } else if (token != "token-1") {
            EXPECT_EQ(cell.fault, Fault::Huge) << "a bad refresh answer replaced the token";
            EXPECT_EQ(token.value_or("").size(), kHugeBytes);
        } else {
            EXPECT_TRUE(velder.Router()->IsTokenRefreshFailed());
            // Zero is allowed because a maintenance answer ends in the failed state without
            // calling back.
            EXPECT_LE(failures, 1);
        }
        break;
    }
    case Kind::ApiCall: {
        StartLoggedOn();
        server.Respond("*", kApiPath, Faulty());
        // Both callbacks raise the same counter, so a success followed by a failure would also be
        // caught as 2.
        int outcomes = 0;
        std::optional<std::string> body;
        Velder::Http_Get(
            Url(kApiPath),
            [&](const std::string&, const std::string& text) {
                ++outcomes;
                body = text;
            },
            [&](const std::string&, int, const std::string&, VelderStatus) { ++outcomes; });
        ASSERT_TRUE(RunFaultUntil([&] { return outcomes > 0; }));
        Settle();
        EXPECT_EQ(outcomes, 1);
        // The body is set only by the success callback, so having one means the request was
        // reported as successful.
        if (body) {
            EXPECT_EQ(cell.fault, Fault::Huge) << "a bad answer reported as success";
            EXPECT_EQ(body->size(), kHugeBytes) << "success carries the whole body";
        }
        break;
    }
    case Kind::Ready: {
        // Installed before the log-on, because the product list is requested without any further
        // call once the device is logged on.
        server.Respond("GET", kReadyPath, Faulty());
        StartLoggedOn();
        ASSERT_TRUE(RunFaultUntil([] { return Velder::Purchase_NeedAttemptReadyPurchase() || Velder::Purchase_IsReady(); }));
        Settle();
        // Huge is no exception here: its body can be complete and still not be a product list.
        EXPECT_FALSE(Velder::Purchase_IsReady()) << "purchasing readied on a bad product list";
        EXPECT_TRUE(Velder::Purchase_ProductInfos().empty());
        break;
    }
    case Kind::Ticket:
    case Kind::Receipt: {
        StartLoggedOn();
        ASSERT_TRUE(RunUntil([] { return Velder::Purchase_IsReady(); })) << "purchasing never became ready";
        // Only the step under test is broken, and only after purchasing is ready. For Receipt, the
        // ticket step before it still works.
        server.Respond("POST", cell.kind == Kind::Ticket ? kTicketPath : kReceiptPath, Faulty());
        Purchase purchase;
        purchase.Buy();
        ASSERT_TRUE(RunFaultUntil([&] { return purchase.Count() > 0; }));
        Settle();
        EXPECT_EQ(purchase.Count(), 1u);
        const auto transactions = store.Transactions();
        if (!purchase.done.empty()) {
            EXPECT_EQ(cell.fault, Fault::Huge) << "a bad answer reported as success";
        } else if (cell.kind == Kind::Ticket && cell.fault != Fault::Huge) {
            // The ticket comes before the store purchase, so a failed ticket must leave the store
            // untouched.
            EXPECT_TRUE(transactions.empty()) << "no store purchase without a ticket\n" << purchase.failure;
        } else {
            // A failed purchase leaves its paid transaction pending, to be
            // delivered again; a huge ticket is a whole answer and may get
            // that far.
            for (const auto& transaction : transactions) {
                EXPECT_NE(transaction.state, platform::store::StoreTransaction::State::Finished)
                    << "a receipt the server never accepted was confirmed\n" << purchase.failure;
                EXPECT_EQ(transaction.confirmations, 0);
            }
            if (cell.kind == Kind::Receipt) {
                // The ticket was good, so the store purchase took place, and its one transaction
                // must still be there for a later delivery.
                EXPECT_EQ(transactions.size(), 1u) << purchase.failure;
            }
        }
        break;
    }
    }
}

// Six kinds against seven faults give 42 cells.
std::vector<Cell> EveryCell() {
    std::vector<Cell> cells;
    for (const Kind kind : {Kind::Boot, Kind::Refresh, Kind::ApiCall, Kind::Ready, Kind::Ticket, Kind::Receipt}) {
        for (const Fault fault : {Fault::Garbage, Fault::Truncated, Fault::Reset, Fault::NeverAnswer, Fault::Drip,
                                  Fault::Huge, Fault::RandomStatus})
            cells.push_back({kind, fault});
    }
    return cells;
}

// The suffix joins both names, as in Boot_Garbage, so each cell can be selected by name with a
// test filter.
INSTANTIATE_TEST_SUITE_P(EveryKindAndFault, FaultTable, ::testing::ValuesIn(EveryCell()),
                         [](const ::testing::TestParamInfo<Cell>& named) {
                             return std::string(KindName(named.param.kind)) + "_" + FaultName(named.param.fault);
                         });

}  // namespace
}  // namespace velder_testing
