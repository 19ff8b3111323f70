// Sending parts of a file into a socket with sendfile: byte-exact, bounded
// per call, and safe when the peer is gone or the file became shorter.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <string>

#include "server/http/detail/file_sender.h"
#include "tests/support/scratch_dir.h"

namespace {

using game_server::web::BodySource;
using game_server::web::detail::FileSendResult;
using game_server::web::detail::SendFileRegion;
using game_server::web::detail::SigpipeHeldBack;
using Step = FileSendResult::Step;

// Sends from a real file into sockets_[0] and reads at sockets_[1]. Both ends are non-blocking, so
// a full buffer shows up as a result and does not hang the test, and Drain can stop when nothing
// is waiting.
class FileSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed gives the same bytes on every run, and random bytes make a part sent from
        // a wrong offset show up in the comparison.
        std::mt19937 random(5);
        content_.resize(4u << 20);
        for (char& c : content_) c = static_cast<char>(random());
        const auto path = scratch_ / "file.bin";
        std::ofstream(path, std::ios::binary) << content_;
        file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file_, 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets_), 0);
    }
    void TearDown() override {
        ::close(file_);
        // A test that closes an end itself sets it to -1, so that its number, which may be in use
        // again, is not closed a second time.
        for (const int s : sockets_) {
            if (s >= 0) ::close(s);
        }
    }

    // What the peer has received so far.
    std::string Drain() {
        std::string received;
        char buffer[65536];
        // The loop ends on 0, when the other end is closed, and on -1, when the non-blocking
        // socket has nothing more at the moment.
        ssize_t n;
        while ((n = ::recv(sockets_[1], buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(n));
        return received;
    }

    testing_support::ScratchDir scratch_;
    std::string content_;
    int file_ = -1;
    int sockets_[2] = {-1, -1};
};

TEST_F(FileSenderTest, APartGoesOutByteForByteInStepsOfTheCallersBudget) {
    const SigpipeHeldBack held;
    BodySource::FileRegion region{file_, 1000, 150'000};
    std::string received;
    std::uint64_t calls = 0;
    // SendFileRegion moves the region forward itself, so the same object is passed until its count
    // is 0.
    while (region.count > 0) {
        const auto result = SendFileRegion(sockets_[0], region, 10'000);
        ASSERT_NE(result.step, Step::Failed);
        ASSERT_NE(result.step, Step::Short);
        EXPECT_LE(result.sent, 10'000u);
        ++calls;
        received += Drain();
        // Ends the test if the calls stop making progress.
        ASSERT_LT(calls, 1000u);
    }
    received += Drain();
    EXPECT_EQ(region.offset, 151'000u);
    // 150,000 bytes at no more than 10,000 a call take at least 15 calls.
    EXPECT_GE(calls, 15u);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 150,000 random bytes.
    EXPECT_TRUE(received == content_.substr(1000, 150'000)) << received.size() << " bytes";
}

TEST_F(FileSenderTest, AFullSocketSaysWouldBlockAndKeepsWhatIsLeft) {
    const SigpipeHeldBack held;
    BodySource::FileRegion region{file_, 0, content_.size()};
    std::uint64_t sent = 0;
    FileSendResult result;
    // Nobody reads: the socket's buffer fills.
    for (int i = 0; i < 100; ++i) {
        result = SendFileRegion(sockets_[0], region, content_.size());
        sent += result.sent;
        if (result.step == Step::WouldBlock || region.count == 0) break;
    }
    // How much a socket buffer holds depends on the system; if the whole file fits, the case can't
    // be brought about.
    if (region.count == 0) GTEST_SKIP() << "the socket's buffer took the whole file";
    EXPECT_EQ(result.step, Step::WouldBlock);
    // The region began at offset 0, so its offset equals the sum of what the calls reported. A
    // caller can go on from there without losing or repeating bytes.
    EXPECT_EQ(region.offset, sent);
    EXPECT_EQ(region.count, content_.size() - sent);
}

TEST_F(FileSenderTest, APeerThatWentAwayIsReportedAndRaisesNoSignal) {
    ::close(sockets_[1]);
    sockets_[1] = -1;
    {
        // The block ends the hold before the test does: a SIGPIPE still pending would be delivered
        // then and end the process.
        const SigpipeHeldBack held;
        BodySource::FileRegion region{file_, 0, 1000};
        const auto result = SendFileRegion(sockets_[0], region, 1000);
        EXPECT_EQ(result.step, Step::PeerGone);
        EXPECT_EQ(result.sent, 0u);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the write's SIGPIPE is taken back";
    }
    // Reaching here: the process was not ended by SIGPIPE once the mask is back.
    SUCCEED();
}

TEST_F(FileSenderTest, AFileShorterThanTheRegionIsSaidSoAfterWhatItHad) {
    const SigpipeHeldBack held;
    // Starts 100 bytes before the end of the file but asks for 1000, so 900 of them don't exist.
    BodySource::FileRegion region{file_, content_.size() - 100, 1000};
    auto result = SendFileRegion(sockets_[0], region, 1000);
    EXPECT_EQ(result.step, Step::Short);
    // The bytes that exist are still sent and counted, even though the result is Short.
    EXPECT_EQ(result.sent, 100u);
    EXPECT_TRUE(Drain() == content_.substr(content_.size() - 100));
}

}  // namespace
