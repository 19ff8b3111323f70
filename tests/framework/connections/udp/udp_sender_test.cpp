/*
 * Checks UdpSender's two ways of sending against a live receiver, a dead port and a closed socket.
 * SendSync returns the byte count or throws to its caller; Send works on another thread, reports
 * the count through the callback and turns a failure into a log line without calling it. Failure
 * tests let the sender go out of scope before checking, so that no send is still running.
 */
#include "framework/connections/udp/udp_sender.h"

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/connections/ip/detail/datagram_socket.h"
#include "framework/connections/udp/udp_receiver.h"
#include "tests/framework/connections/udp/udp_test_support.h"

namespace {

using VelderFramework::Connections::IP::Ipv4Address;
using VelderFramework::Connections::IP::detail::DatagramSocket;
using VelderFramework::Connections::Udp::UdpReceiver;
using VelderFramework::Connections::Udp::UdpSender;
using udp_testing::Bytes;
using udp_testing::Inbox;
using udp_testing::LogWaiter;
using udp_testing::Text;

const Ipv4Address kLoopback = Ipv4Address::Loopback();

// A loopback port nobody listens on: sends to it come back refused.
std::uint16_t DeadPort() {
    // Binding to port 0 lets the system pick a free port, and the probe goes out of scope on
    // return, leaving the port without a listener.
    DatagramSocket probe;
    probe.Bind({kLoopback, 0});
    return probe.LocalEndPoint().port;
}

TEST(UdpSender, SendReportsTheBytesSentOnAWorkerThread) {
    Inbox inbox;
    UdpReceiver receiver(kLoopback, 0, [&](std::vector<std::uint8_t> datagram) { inbox.Put(Text(datagram)); });
    UdpSender sender(kLoopback, receiver.LocalPort());
    std::promise<std::pair<std::size_t, std::thread::id>> done;

    sender.Send(Bytes("async datagram"), [&](std::size_t sent) { done.set_value({sent, std::this_thread::get_id()}); });

    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(udp_testing::kGenerous), std::future_status::ready);
    const auto [sent, thread] = result.get();
    // "async datagram" is 14 bytes long.
    EXPECT_EQ(sent, 14u);
    EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_THAT(inbox.Items(), testing::ElementsAre("async datagram"));
}

TEST(UdpSender, SendWithoutACallbackStillSends) {
    Inbox inbox;
    UdpReceiver receiver(kLoopback, 0, [&](std::vector<std::uint8_t> datagram) { inbox.Put(Text(datagram)); });
    UdpSender sender(kLoopback, receiver.LocalPort());
    sender.Send(Bytes("fire and forget"));
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_THAT(inbox.Items(), testing::ElementsAre("fire and forget"));
}

TEST(UdpSender, AFailedSendIsLoggedAndSendedIsNotCalled) {
    LogWaiter log;
    // Atomic because the callback, if it were called, would run on the sender's worker thread.
    std::atomic<int> sendedCalls{0};
    {
        UdpSender sender(kLoopback, DeadPort());
        sender.SendSync(Bytes("first"));  // the refusal comes back for the next send
        sender.Send(Bytes("second"), [&](std::size_t) { ++sendedCalls; });
        // Waits inside the scope, so the failure is logged while the sender is still alive.
        ASSERT_TRUE(log.WaitForLines(1));
    }
    EXPECT_THAT(log.Lines(), testing::ElementsAre("error udp send err:Connection refused"));
    EXPECT_EQ(sendedCalls.load(), 0);
}

TEST(UdpSender, SendSyncReportsARefusalToTheCaller) {
    UdpSender sender(kLoopback, DeadPort());
    // UDP has no handshake, so the first send succeeds; the refusal it provokes is reported by the
    // next call on the same socket.
    sender.SendSync(Bytes("first"));
    try {
        sender.SendSync(Bytes("second"));
        // Without this, a second send that returned normally would pass the test unnoticed.
        FAIL() << "a refused send returned";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::connection_refused);
    }
}

TEST(UdpSender, AfterCloseSendsFailWhereTheyReachTheClosedClient) {
    LogWaiter log;
    std::atomic<int> sendedCalls{0};
    {
        UdpSender sender(kLoopback, DeadPort());
        sender.Close();
        // The same closed socket shows both paths: SendSync throws here, while Send below only
        // logs.
        EXPECT_THROW(sender.SendSync(Bytes("late")), std::system_error);
        sender.Send(Bytes("late"), [&](std::size_t) { ++sendedCalls; });
        ASSERT_TRUE(log.WaitForLines(1));
    }  // waits for any send that was started
    // One line only: the SendSync failure went to its caller and was not logged as well.
    EXPECT_THAT(log.Lines(), testing::ElementsAre("error udp send err:Bad file descriptor"));
    EXPECT_EQ(sendedCalls.load(), 0);
}

TEST(UdpSender, CloseTwiceIsQuiet) {
    LogWaiter log;
    UdpSender sender(kLoopback, DeadPort());
    sender.Close();
    EXPECT_NO_THROW(sender.Close());
    EXPECT_THAT(log.Lines(), testing::IsEmpty());
}

}  // namespace
