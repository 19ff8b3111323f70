// Bundle files larger than the sockets' buffers, sent from the file by the
// kernel on plain TCP: byte-exact whole and by ranges, several at once, and
// the faults (a client that stops reading, one that goes away, a file that
// shrinks under an answer) end only their own connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/support/server_test.h"
#include "tests/server/support/slow_clients.h"
#include "tests/support/log_capture.h"

namespace {

using server_testing::RawConnection;

// Long enough for any answer on a loaded machine; only a fault waits it out.
constexpr int kWaitMs = 20'000;
// 24 MiB and 7 bytes, 25165831 in all. The odd tail keeps the size from being a multiple of any
// power-of-two buffer, so the last send is a short one.
constexpr std::size_t kLarge = (24u << 20) + 7;

// Standard CRC-32 that can be carried on: pass 0 first, then the previous result. The inversions
// on entry and exit cancel between calls, so "sm" followed by "all" gives the same value as
// "small" at once.
std::uint32_t Crc32(std::uint32_t crc, const char* data, std::size_t size) {
    // Built on first use. The language makes this initialization safe when several client threads
    // arrive here together.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// One answer read as it arrives: its head, and its body's length and CRC
// (the body itself is not kept). Every wait is bounded.
struct Streamed {
    std::string head;
    std::uint64_t bodyBytes = 0;
    std::uint32_t crc = 0;
    bool closed = false;  // the server closed before the body was whole
};

// A plain blocking socket to the loopback address, used where a test must decide how much of an
// answer is read and when. One object is one connection, and requests on it go one after another.
class StreamingClient {
public:
    explicit StreamingClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            // Marks the object as unconnected: Send then returns false and the destructor closes
            // nothing.
            fd_ = -1;
        }
    }
    ~StreamingClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    StreamingClient(const StreamingClient&) = delete;
    StreamingClient& operator=(const StreamingClient&) = delete;

    int Fd() const { return fd_; }

    bool Send(const std::string& request) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process. A partly sent request counts as a failure.
        return fd_ >= 0 && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }

    // Reads until the head is in and then `most` body bytes at most (all of
    // the Content-Length when absent).
    Streamed Receive(std::optional<std::uint64_t> most = std::nullopt) {
        // Collects bytes until the blank line that ends the head, then only counts and hashes what
        // follows. Every call starts by looking for a head, and whatever arrives after it is
        // counted as body, so the next request should be sent only once the answer before it has
        // been read.
        Streamed answer;
        std::string buffer;
        std::vector<char> room(1 << 16);
        std::size_t headEnd = std::string::npos;
        std::uint64_t length = 0;
        while (true) {
            if (headEnd == std::string::npos) {
                headEnd = buffer.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    answer.head = buffer.substr(0, headEnd + 4);
                    const auto field = answer.head.find("Content-Length: ");
                    if (field != std::string::npos) {
                        // 16 is the length of "Content-Length: ". Parsing stops at the carriage
                        // return. Without the field the length stays 0 and the answer is complete
                        // with its head.
                        std::from_chars(answer.head.data() + field + 16, answer.head.data() + answer.head.size(), length);
                    }
                    const std::string rest = buffer.substr(headEnd + 4);
                    // The read that completed the head may already hold the start of the body, so
                    // those bytes open the count and the CRC.
                    answer.bodyBytes = rest.size();
                    answer.crc = Crc32(0, rest.data(), rest.size());
                }
            }
            // With `most` at 0 nothing is awaited beyond the head, which a HEAD answer needs: it
            // states the file's full length but sends no body.
            const std::uint64_t wanted = std::min(length, most.value_or(length));
            // The head has to be checked as well, because before it arrives the wanted count is 0
            // and would already be met.
            if (headEnd != std::string::npos && answer.bodyBytes >= wanted) return answer;
            pollfd p{fd_, POLLIN, 0};
            // A timeout returns what has arrived with `closed` still false, so a stalled server
            // can be told from one that hung up.
            if (::poll(&p, 1, kWaitMs) <= 0) return answer;
            const ssize_t n = ::recv(fd_, room.data(), room.size(), 0);
            // 0 is an orderly close and a negative value an error such as a reset; both count as
            // closed.
            if (n <= 0) {
                answer.closed = true;
                return answer;
            }
            if (headEnd == std::string::npos) {
                buffer.append(room.data(), static_cast<std::size_t>(n));
            } else {
                answer.bodyBytes += static_cast<std::uint64_t>(n);
                answer.crc = Crc32(answer.crc, room.data(), static_cast<std::size_t>(n));
            }
        }
    }

private:
    int fd_;
};

// Each entry in `fields` must bring its own line end, since only the blank line that ends the head
// is added here.
std::string Get(const std::string& path, const std::string& fields = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

class BundleHostSendfileTest : public server_testing::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        bundles_ = scratch_ / "bundles";
        std::filesystem::create_directories(bundles_);
        // The fixed seed gives the same bytes in every run. Bytes without a pattern make a shifted
        // or repeated block show up in the CRC.
        std::mt19937 random(17);
        content_.resize(kLarge);
        for (char& c : content_) c = static_cast<char>(random());
        std::ofstream(bundles_ / "large.bin", std::ios::binary) << content_;
        std::ofstream(bundles_ / "small.txt") << "small";
        StartServer([this](game_server::ServerSettings& s) { s.bundleDirectory = bundles_; });
    }

    // first + count must stay within the content; nothing checks it here.
    std::uint32_t CrcOf(std::size_t first, std::size_t count) const { return Crc32(0, content_.data() + first, count); }

    template <class Condition>
    static bool Within(int ms, Condition condition) {
        // Measured on the real steady clock, not on the test clock that a test can advance. The
        // condition is tried before the time is looked at, so it is checked at least once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::filesystem::path bundles_;
    std::string content_;
};

// Range ends are inclusive, so bytes=1-20000000 is exactly 20000000 bytes. An open range runs to
// the end: from 12345678 there are 12820153 bytes left. bytes=-1 counts from the end and means the
// last byte.
TEST_F(BundleHostSendfileTest, ALargeFileGoesOutByteForByteWholeAndByRangesOnOneConnection) {
    struct Case {
        const char* what;
        std::string fields;
        const char* status;
        std::size_t first;
        std::size_t count;
    } cases[] = {
        {"whole", "", "HTTP/1.1 200 ", 0, kLarge},
        {"from the middle to the end", "Range: bytes=12345678-\r\n", "HTTP/1.1 206 ", 12345678, kLarge - 12345678},
        {"a closed range across many sends", "Range: bytes=1-20000000\r\n", "HTTP/1.1 206 ", 1, 20000000},
        {"the last byte", "Range: bytes=-1\r\n", "HTTP/1.1 206 ", kLarge - 1, 1},
        {"the first byte", "Range: bytes=0-0\r\n", "HTTP/1.1 206 ", 0, 1},
        {"whole again", "", "HTTP/1.1 200 ", 0, kLarge},
    };
    // One keep-alive connection for all: each answer ends exactly where it should.
    StreamingClient client(Server().Port());
    for (const auto& c : cases) {
        ASSERT_TRUE(client.Send(Get("/bundles/large.bin", c.fields))) << c.what;
        const auto answer = client.Receive();
        EXPECT_TRUE(answer.head.starts_with(c.status)) << c.what << ": " << answer.head;
        EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(c.count) + "\r\n"), std::string::npos) << c.what;
        EXPECT_EQ(answer.bodyBytes, c.count) << c.what;
        EXPECT_EQ(answer.crc, CrcOf(c.first, c.count)) << c.what;
    }
    // A byte too many or too few in the large answers would shift this one, so the small file also
    // proves where the last of them ended.
    ASSERT_TRUE(client.Send(Get("/bundles/small.txt")));
    const auto small = client.Receive();
    EXPECT_EQ(small.bodyBytes, 5u);
    EXPECT_EQ(small.crc, Crc32(0, "small", 5));
}

TEST_F(BundleHostSendfileTest, SeveralLargeAnswersAtOnceEachGetTheirOwnBytes) {
    constexpr int kClients = 4;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The results are read after the joins.
    std::vector<Streamed> answers(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            StreamingClient client(Server().Port());
            // Every client starts at another offset, so a mix-up between answers changes both
            // length and CRC: client 3 starts at 3000009 and expects 22165822 bytes.
            const std::size_t first = static_cast<std::size_t>(i) * 1'000'003;
            // If sending fails, the element keeps its zero byte count and the comparison below
            // reports it.
            if (client.Send(Get("/bundles/large.bin", "Range: bytes=" + std::to_string(first) + "-\r\n")))
                answers[static_cast<std::size_t>(i)] = client.Receive();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kClients; ++i) {
        const std::size_t first = static_cast<std::size_t>(i) * 1'000'003;
        EXPECT_EQ(answers[static_cast<std::size_t>(i)].bodyBytes, kLarge - first) << i;
        EXPECT_EQ(answers[static_cast<std::size_t>(i)].crc, CrcOf(first, kLarge - first)) << i;
    }
}

TEST_F(BundleHostSendfileTest, HeadNotModifiedAndUnsatisfiableSendNoBodyAndKeepTheConnection) {
    auto whole = Http().Get("/bundles/small.txt");
    ASSERT_TRUE(whole);
    // The host's own current validator, so that If-None-Match matches and the answer is 304.
    const std::string etag = whole->get_header_value("ETag");
    // An empty `length` means that the field is not checked. The range past the end starts at
    // kLarge, one beyond the last valid offset kLarge - 1.
    struct Case {
        const char* what;
        std::string request;
        const char* status;
        std::string length;
    } cases[] = {
        {"HEAD", "HEAD /bundles/large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 ", std::to_string(kLarge)},
        {"HEAD of a range", "HEAD /bundles/large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=10-19\r\n\r\n",
         "HTTP/1.1 206 ", "10"},
        {"not modified", Get("/bundles/small.txt", "If-None-Match: " + etag + "\r\n"), "HTTP/1.1 304 ", ""},
        {"past the end", Get("/bundles/large.bin", "Range: bytes=" + std::to_string(kLarge) + "-\r\n"),
         "HTTP/1.1 416 ", "0"},
    };
    StreamingClient client(Server().Port());
    for (const auto& c : cases) {
        ASSERT_TRUE(client.Send(c.request)) << c.what;
        // Stops after the head, because the HEAD answers state lengths for which no bytes follow.
        const auto answer = client.Receive(0);
        EXPECT_TRUE(answer.head.starts_with(c.status)) << c.what << ": " << answer.head;
        if (!c.length.empty()) {
            EXPECT_NE(answer.head.find("Content-Length: " + c.length + "\r\n"), std::string::npos) << c.what;
        }
        // No body followed: the next answer on the connection starts with its own status line.
        ASSERT_TRUE(client.Send(Get("/bundles/small.txt"))) << c.what;
        const auto next = client.Receive();
        EXPECT_TRUE(next.head.starts_with("HTTP/1.1 200 ")) << c.what << ": " << next.head;
        EXPECT_EQ(next.crc, Crc32(0, "small", 5)) << c.what;
    }
}

TEST_F(BundleHostSendfileTest, AClientThatStopsReadingIsCutOffAtTheDeadlineAndOthersAreServedMeanwhile) {
    // The file is far larger than the sockets' buffers, so once this client stops reading, the
    // server cannot finish the answer and stays busy with it.
    StreamingClient stuck(Server().Port());
    ASSERT_TRUE(stuck.Send(Get("/bundles/large.bin")));
    // Some bytes, then it reads nothing more.
    const auto first = stuck.Receive(100'000);
    ASSERT_GE(first.bodyBytes, 100'000u);
    ASSERT_TRUE(Within(kWaitMs, [&] { return Server().Connections().answering == 1; }));
    auto other = Http().Get("/bundles/small.txt");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "small");
    // The other answer done, the stuck one is still being answered.
    EXPECT_TRUE(Within(kWaitMs, [&] { return Server().Connections().answering == 1; }));

    // Moves the test's clock past the server's deadline without waiting in real time; kWaitMs
    // below only bounds how long the server may take to notice.
    clock_.AdvanceSeconds(11);
    EXPECT_TRUE(Within(kWaitMs, [&] { return Server().Connections().answering == 0; }));
    const auto rest = stuck.Receive();
    EXPECT_TRUE(rest.closed);
    EXPECT_LT(first.bodyBytes + rest.bodyBytes, kLarge);
}

TEST_F(BundleHostSendfileTest, ClientsThatGoAwayMidFileEndOnlyTheirOwnConnection) {
    for (int i = 0; i < 4; ++i) {
        StreamingClient leaving(Server().Port());
        ASSERT_TRUE(leaving.Send(Get("/bundles/large.bin")));
        // Waits for part of the body, so the client leaves in the middle of an answer and not
        // before it began.
        ASSERT_GE(leaving.Receive(50'000).bodyBytes, 50'000u);
        // A reset rather than a goodbye: the server's next write fails at once.
        const linger abrupt{1, 0};
        ::setsockopt(leaving.Fd(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    // All four abandoned answers must be given up before the new client shows that a whole file
    // still goes out intact.
    ASSERT_TRUE(Within(kWaitMs, [&] { return Server().Connections().answering == 0; }));
    StreamingClient after(Server().Port());
    ASSERT_TRUE(after.Send(Get("/bundles/large.bin")));
    const auto answer = after.Receive();
    EXPECT_EQ(answer.bodyBytes, kLarge);
    EXPECT_EQ(answer.crc, CrcOf(0, kLarge));
}

TEST_F(BundleHostSendfileTest, AFileThatShrinksUnderItsAnswerClosesTheConnectionInsteadOfPaddingIt) {
    // Created before the request, so that the server's message falls within the capture.
    testing_support::LogCapture log;
    StreamingClient client(Server().Port());
    ASSERT_TRUE(client.Send(Get("/bundles/large.bin")));
    // By now the head has promised all 25165831 bytes, so after the cut to 4194304 the server
    // cannot keep its word and can only end the connection.
    ASSERT_GE(client.Receive(1000).bodyBytes, 1000u);
    // Cut short in place (no new file by rename): the answer's file loses its tail.
    std::filesystem::resize_file(bundles_ / "large.bin", 4u << 20);
    const auto rest = client.Receive();
    EXPECT_TRUE(rest.closed);
    // The message is waited for, since the client may see the close before the server's log line
    // is captured.
    EXPECT_TRUE(Within(kWaitMs, [&] {
        return log.Contains("server: an answer's body could not be read; connection closed");
    }));
}

}  // namespace
