/*
 * Exercises UdpReceiver over real loopback sockets: delivery, the ways its loop stops, source
 * filtering, answering and closing. Receivers bind port 0 and senders learn the chosen port
 * through LocalPort. Handlers run on the receive thread and pass what they get to an Inbox,
 * promise or atomic, while errors reach a LogWaiter; the test thread waits on these before
 * checking. What a handler captures by reference is declared before its receiver, so it is still
 * alive while the receiver shuts down.
 */
#include "framework/connections/udp/udp_receiver.h"

#include <atomic>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/connections/ip/detail/datagram_socket.h"
#include "framework/connections/udp/udp_sender.h"
#include "tests/framework/connections/udp/udp_test_support.h"

namespace {

using VelderFramework::Connections::IP::IPEndPoint;
using VelderFramework::Connections::IP::Ipv4Address;
using VelderFramework::Connections::IP::detail::DatagramSocket;
using VelderFramework::Connections::Udp::UdpReceiver;
using VelderFramework::Connections::Udp::UdpSender;
using udp_testing::Bytes;
using udp_testing::Inbox;
using udp_testing::LogWaiter;
using udp_testing::Text;

const Ipv4Address kLoopback = Ipv4Address::Loopback();
const Ipv4Address kStrangerAddress{127, 0, 0, 2};  // all of 127/8 is routed to lo

// Keeps a reference to the inbox, so the inbox must be declared before the receiver that gets this
// handler.
UdpReceiver::Receiver Into(Inbox& inbox) {
    return [&inbox](std::vector<std::uint8_t> datagram) { inbox.Put(Text(datagram)); };
}

TEST(UdpReceiver, DeliversEveryDatagramInOrderOnItsOwnThread) {
    Inbox inbox;
    std::atomic<std::thread::id> handlerThread{};
    UdpReceiver receiver(kLoopback, 0, [&](std::vector<std::uint8_t> datagram) {
        // Stored before Put, so once WaitForCount has seen the item the thread id is there to
        // read.
        handlerThread = std::this_thread::get_id();
        inbox.Put(Text(datagram));
    });
    UdpSender sender(kLoopback, receiver.LocalPort());
    // SendSync returns the bytes sent, here 3, 3 and 5.
    for (const char* text : {"one", "two", "three"}) EXPECT_EQ(sender.SendSync(Bytes(text)), std::string(text).size());

    ASSERT_TRUE(inbox.WaitForCount(3));
    EXPECT_THAT(inbox.Items(), testing::ElementsAre("one", "two", "three"));
    EXPECT_NE(handlerThread.load(), std::this_thread::get_id());
}

TEST(UdpReceiver, WithoutAHandlerItKeepsDraining) {
    LogWaiter log;
    UdpReceiver receiver(kLoopback, 0);
    UdpSender sender(kLoopback, receiver.LocalPort());
    for (const char* text : {"a", "b", "c"}) sender.SendSync(Bytes(text));
    sender.SendSync({});  // reached only if the three before were taken

    ASSERT_TRUE(log.WaitForLines(1));
    EXPECT_THAT(log.Lines(), testing::ElementsAre("error rec e:receivedBytes is 0."));
}

// Each way the loop stops: logged once, and nothing after it is delivered.
struct StopCase {
    // Also names the generated test, so it has to be a valid identifier without spaces.
    const char* name;
    const char* poison;  // nullptr: an empty datagram
    const char* expectedLine;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class UdpReceiverStops : public testing::TestWithParam<StopCase> {};

TEST_P(UdpReceiverStops, LogsOnceAndDeliversNothingMore) {
    const StopCase& c = GetParam();
    LogWaiter log;
    Inbox inbox;
    UdpReceiver receiver(kLoopback, 0, [&](std::vector<std::uint8_t> datagram) {
        inbox.Put(Text(datagram));
        // The datagram is put in the inbox before the throw, so the poison itself counts as
        // delivered.
        if (Text(datagram) == "poison") throw std::runtime_error("bad frame");
    });
    UdpSender sender(kLoopback, receiver.LocalPort());
    sender.SendSync(Bytes("before"));
    sender.SendSync(c.poison ? Bytes(c.poison) : std::vector<std::uint8_t>{});
    // The log line shows that the loop has stopped; sending "after" any earlier could let it
    // arrive while the loop still runs.
    ASSERT_TRUE(log.WaitForLines(1));
    sender.SendSync(Bytes("after"));
    // Closing before the checks means no handler can still be adding to the inbox.
    receiver.Close();

    std::vector<std::string> expectedItems{"before"};
    // ThrowingHandler expects "before" and "poison". EmptyDatagram expects only "before", since an
    // empty datagram ends the loop without reaching the handler.
    if (c.poison) expectedItems.emplace_back(c.poison);
    EXPECT_EQ(inbox.Items(), expectedItems);
    EXPECT_THAT(log.Lines(), testing::ElementsAre(c.expectedLine));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UdpReceiverStops,
    testing::Values(StopCase{"EmptyDatagram", nullptr, "error rec e:receivedBytes is 0."},
                    StopCase{"ThrowingHandler", "poison", "error rec e:bad frame"}),
    [](const testing::TestParamInfo<StopCase>& param) { return param.param.name; });

// Datagrams from a source other than the target are dropped before any other
// rule; the any-address takes every sender.
struct SourceCase {
    const char* name;
    // The address the receiver is built with, which also decides whose datagrams it accepts.
    Ipv4Address target;
    std::vector<const char*> strangerSends;  // nullptr: an empty datagram
    std::vector<std::string> expected;
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class UdpReceiverSources : public testing::TestWithParam<SourceCase> {};

TEST_P(UdpReceiverSources, TakesOnlyWhatTheTargetAllows) {
    const SourceCase& c = GetParam();
    LogWaiter log;
    Inbox inbox;
    UdpReceiver receiver(c.target, 0, Into(inbox));
    const IPEndPoint destination{kLoopback, receiver.LocalPort()};

    DatagramSocket stranger;
    stranger.Bind({kStrangerAddress, 0});
    for (const char* text : c.strangerSends)
        stranger.SendTo(text ? Bytes(text) : std::vector<std::uint8_t>{}, destination);
    // Sent last and from 127.0.0.1: once it is in, everything before was judged.
    UdpSender(kLoopback, receiver.LocalPort()).SendSync(Bytes("friend"));

    // For the loopback target one item is expected, "friend"; for the any-address two, "stranger"
    // and then "friend".
    ASSERT_TRUE(inbox.WaitForCount(c.expected.size()));
    receiver.Close();
    EXPECT_EQ(inbox.Items(), c.expected);
    // An empty log shows that the stranger's empty datagram was dropped by the source check before
    // it could stop the loop.
    EXPECT_THAT(log.Lines(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, UdpReceiverSources,
    testing::Values(SourceCase{"StrangerIsDroppedEvenItsEmptyDatagram", Ipv4Address::Loopback(),
                               {"intruder", nullptr, "intruder again"}, {"friend"}},
                    SourceCase{"AnyAddressTakesEverySender", Ipv4Address::Any(), {"stranger"}, {"stranger", "friend"}}),
    [](const testing::TestParamInfo<SourceCase>& param) { return param.param.name; });

TEST(UdpReceiver, SendAnswersTheRemoteEndPointOnlyWhileOpen) {
    Inbox peerInbox;
    UdpReceiver peer(kLoopback, 0, Into(peerInbox));
    // The empty braces mean no handler: this receiver is only used to send to the peer.
    UdpReceiver withRemote(kLoopback, 0, {}, IPEndPoint{kLoopback, peer.LocalPort()});
    UdpReceiver withoutRemote(kLoopback, 0);

    // Without a remote end point there is nowhere to send, which is reported as 0 bytes rather
    // than as an exception.
    EXPECT_EQ(withoutRemote.Send(Bytes("lost")), 0u);
    EXPECT_EQ(withRemote.Send(Bytes("hello")), 5u);
    ASSERT_TRUE(peerInbox.WaitForCount(1));

    withRemote.Close();
    // The remote is still set, so the 0 comes from the receiver being closed.
    EXPECT_EQ(withRemote.Send(Bytes("late")), 0u);
    // "late" would sit before the marker had it gone out.
    UdpSender(kLoopback, peer.LocalPort()).SendSync(Bytes("marker"));
    ASSERT_TRUE(peerInbox.WaitForCount(2));
    EXPECT_THAT(peerInbox.Items(), testing::ElementsAre("hello", "marker"));
}

TEST(UdpReceiver, HandlerMayAnswerAndCloseFromTheReceiveThread) {
    Inbox peerInbox;
    UdpReceiver peer(kLoopback, 0, Into(peerInbox));
    std::promise<std::size_t> answered;
    // Declared ahead of construction because the handler reaches the receiver through this pointer
    // to answer and close.
    std::unique_ptr<UdpReceiver> receiver;
    std::promise<void> constructed;
    auto ready = constructed.get_future().share();
    receiver = std::make_unique<UdpReceiver>(
        kLoopback, 0,
        [&, ready](std::vector<std::uint8_t>) {
            // Holds the handler until the pointer has been assigned, since the receive thread
            // starts inside the constructor and could otherwise read it too early.
            ready.wait();
            const std::size_t sent = receiver->Send(Bytes("pong"));
            // Runs on the receive thread itself, so a Close that waited for the loop here would
            // wait for itself. The join is left to the destructor.
            receiver->Close();
            // Set last, so the test thread goes on only after both Send and Close have returned.
            answered.set_value(sent);
        },
        IPEndPoint{kLoopback, peer.LocalPort()});
    constructed.set_value();

    UdpSender(kLoopback, receiver->LocalPort()).SendSync(Bytes("ping"));
    auto result = answered.get_future();
    ASSERT_EQ(result.wait_for(udp_testing::kGenerous), std::future_status::ready);
    // "pong" is 4 bytes long.
    EXPECT_EQ(result.get(), 4u);
    ASSERT_TRUE(peerInbox.WaitForCount(1));
    EXPECT_THAT(peerInbox.Items(), testing::ElementsAre("pong"));
    receiver.reset();  // joins the loop the handler closed
}

TEST(UdpReceiver, CloseWaitsForARunningHandler) {
    std::promise<void> entered;
    std::promise<void> release;
    // A shared future can be copied into the handler, which then owns its own handle to wait on.
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> handlerReturned{false};
    UdpReceiver receiver(kLoopback, 0, [&, releaseFuture](std::vector<std::uint8_t>) {
        // A promise can be set only once, so this test must send exactly one datagram.
        entered.set_value();
        releaseFuture.wait();
        handlerReturned = true;
    });
    UdpSender(kLoopback, receiver.LocalPort()).SendSync(Bytes("slow"));
    // Makes sure the handler is running before Close is called; otherwise there would be nothing
    // to wait for.
    ASSERT_EQ(entered.get_future().wait_for(udp_testing::kGenerous), std::future_status::ready);

    std::promise<void> closing;
    auto closer = std::async(std::launch::async, [&] {
        closing.set_value();
        receiver.Close();
        // Read straight after Close returns: false would mean that Close came back while the
        // handler was still busy.
        return handlerReturned.load();
    });
    closing.get_future().wait();
    // Released only once the closer is about to call Close. Releasing after Close returned would
    // deadlock, because Close waits for this handler.
    release.set_value();
    EXPECT_TRUE(closer.get());
}

TEST(UdpReceiver, SendRacingCloseIsSafe) {
    UdpReceiver peer(kLoopback, 0);
    UdpReceiver receiver(kLoopback, 0, {}, IPEndPoint{kLoopback, peer.LocalPort()});
    std::atomic<bool> sawClosed{false};
    std::thread spammer([&] {
        // The bound ends the thread even if Send never reports 0, so join cannot hang on the loop.
        for (int i = 0; i < 100000 && !sawClosed; ++i)
            if (receiver.Send(Bytes("spam")) == 0) sawClosed = true;
    });
    receiver.Close();
    spammer.join();
    // Checked after the join, so the closed state is confirmed however the two threads
    // interleaved.
    EXPECT_EQ(receiver.Send(Bytes("spam")), 0u);
}

TEST(UdpReceiver, CloseTwiceIsQuiet) {
    LogWaiter log;
    UdpReceiver receiver(kLoopback, 0);
    receiver.Close();
    EXPECT_NO_THROW(receiver.Close());
    EXPECT_THAT(log.Lines(), testing::IsEmpty());
}

}  // namespace
