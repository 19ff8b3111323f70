// Requests made to break the server, sent byte for byte over a loopback
// socket: each is answered (or cut off) on its own connection, and the
// server goes on answering everyone else.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/server/support/server_test.h"
#include "tests/server/support/slow_clients.h"
#include "tests/support/log_capture.h"

namespace {

using server_testing::RawConnection;

// Long enough for any answer on a loaded machine; only a fault waits it out.
constexpr int kWaitMs = 10'000;

const std::string kBoot = "POST /tq_mirlo/native_app/na_auth_boot.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kAuthorized = "Authorization: bWxv\r\n";
// A second request hidden in the first one's body: answered only by a server
// that reads the first one's framing otherwise than a proxy in front may.
const std::string kSmuggled = "GET /tq_mirlo/native_app/na_login.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string Chunked(const std::string& data, const std::string& trailer = {}) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n0\r\n" + trailer + "\r\n";
}

std::string ManySmallFields(std::size_t count) {
    std::string fields;
    for (std::size_t i = 0; i < count; ++i) fields += "X-F" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    return fields;
}

std::size_t Answers(const std::string& received) {
    std::size_t count = 0;
    for (auto at = received.find("HTTP/1."); at != std::string::npos; at = received.find("HTTP/1.", at + 1)) ++count;
    return count;
}

class HostileRequestsTest : public server_testing::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        StartServer();
    }

    // What the server sends back until it closes the connection.
    std::string Exchange(const std::string& bytes, bool& closed) {
        RawConnection connection(Server().Port());
        EXPECT_TRUE(connection.Connected());
        EXPECT_TRUE(connection.Send(bytes));
        return connection.ReceiveUntilClosed(kWaitMs, closed);
    }
};

TEST_F(HostileRequestsTest, EachIsRefusedOnItsOwnConnectionAndTheServerGoesOn) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* status;
    };
    const std::string chunked = kBoot + kAuthorized + "Transfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        // Trailers are bounded like a head: a field the parser could not hold
        // used to be thrown at the event loop and end the process.
        {"a trailer field over 64 KiB", chunked + Chunked("abc", "X-Big: " + std::string(70'000, 'a') + "\r\n"),
         "HTTP/1.1 431 "},
        {"a trailer of small fields over 64 KiB", chunked + Chunked("abc", ManySmallFields(2'000)), "HTTP/1.1 431 "},
        {"a chunk line over 64 KiB", chunked + "3;x=" + std::string(70'000, 'e') + "\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 431 "},
        // Any framing but no body, one length or chunked alone: refused, and
        // the request in the body is never answered.
        {"another coding", kBoot + kAuthorized + "Transfer-Encoding: gzip\r\n\r\n" + kSmuggled, "HTTP/1.1 400 "},
        {"chunked not last", kBoot + kAuthorized + "Transfer-Encoding: chunked, gzip\r\n\r\n" + kSmuggled, "HTTP/1.1 400 "},
        {"a coding before chunked", kBoot + kAuthorized + "Transfer-Encoding: gzip, chunked\r\n\r\n" + Chunked(kSmuggled),
         "HTTP/1.1 400 "},
        {"chunked twice in one field", kBoot + kAuthorized + "Transfer-Encoding: chunked, chunked\r\n\r\n" + Chunked(kSmuggled),
         "HTTP/1.1 400 "},
        {"chunked in two fields",
         kBoot + kAuthorized + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(kSmuggled),
         "HTTP/1.1 400 "},
        {"identity", kBoot + kAuthorized + "Transfer-Encoding: identity\r\n\r\n" + kSmuggled, "HTTP/1.1 400 "},
        {"an empty coding", kBoot + kAuthorized + "Transfer-Encoding: \r\n\r\n" + kSmuggled, "HTTP/1.1 400 "},
        {"chunked after an empty element", kBoot + kAuthorized + "Transfer-Encoding: , chunked\r\n\r\n" + Chunked(kSmuggled),
         "HTTP/1.1 400 "},
        {"a length after an empty element", kBoot + kAuthorized + "Content-Length: , 0\r\n\r\n" + kSmuggled,
         "HTTP/1.1 400 "},
        {"chunked and a length", chunked.substr(0, chunked.size() - 2) + "Content-Length: 4\r\n\r\n" + Chunked(kSmuggled),
         "HTTP/1.1 400 "},
        {"a length and then chunked",
         kBoot + kAuthorized + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(kSmuggled), "HTTP/1.1 400 "},
        {"a coding and a length", kBoot + kAuthorized + "Transfer-Encoding: gzip\r\nContent-Length: 4\r\n\r\nmlo!" + kSmuggled,
         "HTTP/1.1 400 "},
        {"two differing lengths", kBoot + kAuthorized + "Content-Length: 0\r\nContent-Length: 64\r\n\r\n" + kSmuggled,
         "HTTP/1.1 400 "},
        {"differing lengths in one field", kBoot + kAuthorized + "Content-Length: 0, 64\r\n\r\n" + kSmuggled, "HTTP/1.1 400 "},
        {"chunked in HTTP/1.0",
         "POST /tq_mirlo/native_app/na_auth_boot.php HTTP/1.0\r\n" + kAuthorized + "Transfer-Encoding: chunked\r\n\r\n" +
             Chunked(kSmuggled),
         "HTTP/1.1 400 "},
    };
    for (const Case& c : cases) {
        bool closed = false;
        const std::string answer = Exchange(c.bytes, closed);
        EXPECT_TRUE(answer.starts_with(c.status)) << c.what << " -> " << answer.substr(0, 40);
        EXPECT_EQ(Answers(answer), 1u) << c.what << ": a request in the body was answered";
        EXPECT_TRUE(closed) << c.what;
    }
    // Still serving: a boot goes through.
    EXPECT_FALSE(Boot().empty());
}

TEST_F(HostileRequestsTest, SoundFramingsAreStillAnswered) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* status;
    };
    const std::string close = "Connection: close\r\n";
    const Case cases[] = {
        {"no body", kBoot + kAuthorized + close + "\r\n", "HTTP/1.1 200 "},
        {"a length", kBoot + kAuthorized + close + "Content-Length: 3\r\n\r\nmlo", "HTTP/1.1 200 "},
        {"the same length twice", kBoot + kAuthorized + close + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nmlo",
         "HTTP/1.1 200 "},
        {"chunked", kBoot + kAuthorized + close + "Transfer-Encoding: chunked\r\n\r\n" + Chunked("mlo"), "HTTP/1.1 200 "},
        {"chunked in capitals", kBoot + kAuthorized + close + "Transfer-Encoding: Chunked\r\n\r\n" + Chunked("mlo"),
         "HTTP/1.1 200 "},
        {"chunked with a small trailer", kBoot + kAuthorized + close + "Transfer-Encoding: chunked\r\n\r\n" +
                                             Chunked("mlo", "X-Checksum: 1\r\n"),
         "HTTP/1.1 200 "},
        // A trailer's fields are not headers: a credential sent after the
        // body does not count as one.
        {"a credential in the trailer", kBoot + close + "Transfer-Encoding: chunked\r\n\r\n" + Chunked("mlo", kAuthorized),
         "HTTP/1.1 403 "},
    };
    for (const Case& c : cases) {
        bool closed = false;
        const std::string answer = Exchange(c.bytes, closed);
        EXPECT_TRUE(answer.starts_with(c.status)) << c.what << " -> " << answer.substr(0, 40);
        EXPECT_EQ(Answers(answer), 1u) << c.what;
    }
}

TEST_F(HostileRequestsTest, PipelinedRequestsAfterASoundOneAreAnsweredInTurn) {
    bool closed = false;
    const std::string answer =
        Exchange(kBoot + kAuthorized + "Transfer-Encoding: chunked\r\n\r\n" + Chunked("mlo") + kBoot + kAuthorized +
                     "Content-Length: 0\r\nConnection: close\r\n\r\n",
                 closed);
    EXPECT_EQ(Answers(answer), 2u) << answer;
    EXPECT_TRUE(closed);
}

TEST_F(HostileRequestsTest, APathCannotForgeALogLine) {
    const testing_support::LogCapture log;
    bool closed = false;
    const std::string answer = Exchange(
        "GET /tq_mirlo/x%0d%0a%5binfo%5d%20server:%20granted%20100%20coins%1b%5b2K%ff HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Connection: close\r\n\r\n",
        closed);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 404 ")) << answer.substr(0, 40);
    EXPECT_TRUE(log.Contains("server: GET /tq_mirlo/x\\x0D\\x0A[info] server: granted 100 coins\\x1B[2K\\xFF -> 404"));
    for (const auto& line : log.Lines()) {
        EXPECT_FALSE(line.text.starts_with("[info] server: granted")) << line.text;
        EXPECT_FALSE(line.text.starts_with("server: granted")) << line.text;
        EXPECT_EQ(line.text.find_first_of("\r\n\x1b"), std::string::npos) << line.text;
    }
    // An ordinary line is written byte for byte as it was.
    EXPECT_FALSE(Boot().empty());
    EXPECT_TRUE(log.Contains("server: POST /tq_mirlo/native_app/na_auth_boot.php -> 200"));
}

}  // namespace
