/*
 * Pins the strict text form of IPv4 addresses, where parsing and writing must round-trip, and the
 * address:port form of an end point.
 */
#include "framework/connections/ip/ipv4_address.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/connections/ip/ip_end_point.h"

namespace {

using VelderFramework::Connections::IP::IPEndPoint;
using VelderFramework::Connections::IP::Ipv4Address;

TEST(Ipv4Address, ParsesDottedQuadsAndWritesThemBack) {
    for (const std::string text : {"0.0.0.0", "127.0.0.1", "192.168.10.200", "255.255.255.255"}) {
        const auto address = Ipv4Address::Parse(text);
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(address.has_value()) << text;
        EXPECT_EQ(address->ToString(), text);
    }
    EXPECT_TRUE(Ipv4Address::Parse("0.0.0.0")->IsAny());
    EXPECT_EQ(Ipv4Address::Parse("127.0.0.1"), Ipv4Address::Loopback());
}

TEST(Ipv4Address, RefusesWhatIsNotADottedQuad) {
    // Covers missing and extra parts, values above 255, empty parts, leading zeros, signs, spaces,
    // a port suffix and a number too large for 32 bits.
    for (const char* text : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1..2.3", "1.2.3.", ".1.2.3", "01.2.3.4",
                             " 1.2.3.4", "1.2.3.4 ", "+1.2.3.4", "-1.2.3.4", "a.b.c.d", "1.2.3.4:80", "99999999999.1.1.1"})
        EXPECT_EQ(Ipv4Address::Parse(text), std::nullopt) << '"' << text << '"';
}

TEST(IPEndPoint, WritesAddressAndPort) {
    EXPECT_EQ((IPEndPoint{Ipv4Address::Loopback(), 65530}).ToString(), "127.0.0.1:65530");
}

}  // namespace
