/*
 * Extends the framework fixture with a local store and a network state, and scripts the server's
 * purchase replies in the constructor. The store sits behind a component on an engine object so
 * that frames drive it, and Services() hands the framework pointers to the same objects.
 */
#pragma once

#include <string>

#include "platform/store/local_store.h"
#include "platform/store/network_reachability.h"
#include "platform/store/store_updater.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {

inline constexpr const char* kReadyPath = "/tq_mirlo/payment/na_purchase_ready.php";
inline constexpr const char* kTicketPath = "/tq_mirlo/payment/na_purchase_ticket.php";
inline constexpr const char* kReceiptPath = "/tq_mirlo/payment/na_purchase.php";
inline constexpr const char* kProducts =
    R"({"productInfos":[{"productId":"100_gold_coins","platformProductId":"100_gold_coins_store",)"
    R"("isAvailableToThisPlayer":true,"info":"one hundred coins"}]})";

// A framework object with the local store, the game server's purchase desk
// scripted on the loopback server, and the store pumped every frame.
struct StoreFixture : VelderFixture {
    platform::store::LocalStore store{platform::store::StoreSettings{scratch / "store"}};
    platform::store::NetworkState network;

    StoreFixture() {
        auto& object = engine.CreateObject("Store");
        engine.KeepAcrossScenes(object);
        object.AddComponent<platform::store::StoreUpdater>(store);
        // Default replies for a purchase that succeeds: product list, ticket, then receipt.
        server.Respond("GET", kReadyPath, TestResponse::Text(200, kProducts));
        server.Respond("POST", kTicketPath, TestResponse::Text(200, "ticket-1"));
        server.Respond("POST", kReceiptPath, TestResponse::Text(200, "granted"));
    }

    // Builds on the services of the base fixture. The pointers refer to members of this fixture,
    // so they are valid only as long as it lives.
    VelderFramework::VelderServices Services() override {
        auto services = VelderFixture::Services();
        services.store = &store;
        services.network = &network;
        services.deviceUniqueIdentifier = [] { return std::string("device-1"); };
        return services;
    }
};

}  // namespace velder_testing
