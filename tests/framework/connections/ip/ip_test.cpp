/*
 * Checks how IP finds the local address from the route to a probe address, once through the
 * blocking call and once through the callback form, whose answer LookUpAsync carries back to the
 * test thread.
 */
#include "framework/connections/ip/ip.h"

#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace {

using VelderFramework::Connections::IP::IP;
using VelderFramework::Connections::IP::Ipv4Address;

constexpr std::chrono::seconds kGenerous{10};

// Connecting a datagram socket to the broadcast address is refused by the
// system before any route is chosen: it stands in for a device without one.
constexpr Ipv4Address kNoRoute{255, 255, 255, 255};

struct Lookup {
    std::optional<Ipv4Address> address;
    std::thread::id thread;
};

Lookup LookUpAsync(IP& ip) {
    std::promise<Lookup> done;
    // Records the thread as well as the address, so the caller can tell that the callback ran
    // elsewhere.
    ip.LocalIPAddress([&](std::optional<Ipv4Address> address) { done.set_value({address, std::this_thread::get_id()}); });
    auto result = done.get_future();
    EXPECT_EQ(result.wait_for(kGenerous), std::future_status::ready);
    return result.get();
}

TEST(IP, TheRouteToALoopbackProbeLeavesFromLoopback) {
    for (const Ipv4Address probe : {Ipv4Address{127, 0, 0, 1}, Ipv4Address{127, 0, 0, 2}}) {
        SCOPED_TRACE(probe.ToString());
        IP ip(probe);
        EXPECT_EQ(ip.LocalIPAddressSync(), Ipv4Address::Loopback());

        const Lookup lookup = LookUpAsync(ip);
        EXPECT_EQ(lookup.address, Ipv4Address::Loopback());
        EXPECT_NE(lookup.thread, std::this_thread::get_id());
    }
}

TEST(IP, WithoutARouteSyncThrowsAndAsyncHandsOverNothing) {
    IP ip(kNoRoute);
    EXPECT_THROW(ip.LocalIPAddressSync(), std::system_error);
    EXPECT_EQ(LookUpAsync(ip).address, std::nullopt);
}

TEST(IP, DestroyingRunsTheLookupsStillQueued) {
    int calls = 0;
    {
        IP ip(Ipv4Address::Loopback());
        for (int i = 0; i < 3; ++i) ip.LocalIPAddress([&](std::optional<Ipv4Address>) { ++calls; });
    }
    // A plain int is enough because it is read only after the destructor has run the queued
    // lookups.
    EXPECT_EQ(calls, 3);
}

}  // namespace
