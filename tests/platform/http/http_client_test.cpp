/*
 * Runs an HTTP client against a scripted server on the loopback interface and checks both ends of
 * each exchange: what the finished request reports, and what the server recorded as received. A
 * test scripts answers by method and path, hands a shared request to the client, and waits for its
 * done flag before reading any result, because transfers run on the client's own network thread.
 * Held answers keep a transfer open until the test releases or aborts it, which fixes the order of
 * events without guessing at timing. Most tests share one fixture that pairs a server with a
 * client, and table-driven suites extend it with rows of cases. Connection and request counts from
 * the server show what the request alone cannot: reuse, duplicates and traffic that should not
 * exist.
 */
#include "platform/http/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage/atomic_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using platform::HttpBytes;
using platform::HttpClient;
using platform::HttpMethod;
using platform::HttpRequest;
using testing::ElementsAre;
using testing_support::ReceivedRequest;
using testing_support::ScratchDir;
using testing_support::TestHttpServer;
using testing_support::TestResponse;

// Waits in real time, bounded, for a transfer on the loopback server.
bool WaitDone(const HttpRequest& request, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The steady clock keeps the limit right even if the system time is changed during a wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!request.IsDone()) {
        // The deadline is looked at only after the done check has failed, so a finished request
        // gives true even when the limit has already passed.
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Yielding instead of sleeping notices the end of a transfer quickly, which matters to the
        // tests that measure elapsed time.
        std::this_thread::yield();
    }
    return true;
}

// Copies by range, not as a C string, so zero bytes inside a body survive into the comparison.
std::string Text(const HttpBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The file's content; absent when it cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    const auto bytes = platform::ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    return Text(*bytes);
}

// A port on 127.0.0.1 that was free a moment ago and has no listener now.
std::uint16_t ClosedPort() {
    // The address is zero-initialised, so its port is 0 and bind lets the system pick a free one,
    // which getsockname then reads back. The socket is closed without ever listening, so a later
    // connect to that port finds nobody there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Goes in as the size of the buffer and comes back as the size of the address written.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket API stores the port in network byte order; callers put the number into a URL and
    // need host order.
    return ntohs(address.sin_port);
}

// Gives each test a fresh server and client, so counts start at zero and no pooled connection is
// inherited from another test.
class HttpClientTest : public testing::Test {
protected:
    // Builds a request for a path on the test server, lets setUp configure it, then sends it. The
    // configuration has to come before the send, since the network thread may start on the request
    // at once. The returned pointer shares ownership with the client, so the test can watch the
    // transfer and read its results afterwards.
    std::shared_ptr<HttpRequest> Send(HttpMethod method, const std::string& path,
                                      std::function<void(HttpRequest&)> setUp = nullptr) {
        auto request = std::make_shared<HttpRequest>(method, server.Url(path));
        if (setUp) setUp(*request);
        client.Send(request);
        return request;
    }

    // Declared before the client because members are destroyed in reverse order: the client winds
    // down its transfers while the server still exists.
    TestHttpServer server;
    HttpClient client;
};

TEST_F(HttpClientTest, AnswerCarriesStatusBodyAndHeadersFoundInAnyCase) {
    // The two X-Twice fields differ only in case, so they must end up as one entry.
    server.Respond("GET", "/info",
                   TestResponse::Text(201, "hello", {{"ResVersion", "list:3"}, {"X-Twice", "a"}, {"x-twice", "b"}}));
    auto request = Send(HttpMethod::Get, "/info");
    ASSERT_TRUE(WaitDone(*request));

    EXPECT_FALSE(request->IsNetworkError());
    EXPECT_EQ(request->ErrorText(), "");
    EXPECT_EQ(request->StatusCode(), 201);
    EXPECT_EQ(Text(request->Body()), "hello");
    ASSERT_TRUE(request->ResponseHeaders().has_value());
    const auto& headers = *request->ResponseHeaders();
    // The server sent "ResVersion"; finding it in lower and in upper case shows that the map
    // compares names without regard to case.
    ASSERT_EQ(headers.count("resversion"), 1u);
    EXPECT_EQ(headers.at("resversion"), "list:3");
    EXPECT_EQ(headers.at("RESVERSION"), "list:3");
    // Repeated fields are joined with a comma and a space in the order they arrived: "a" then "b"
    // gives "a, b".
    EXPECT_EQ(headers.at("X-TWICE"), "a, b");
}

TEST_F(HttpClientTest, RequestHeadersGoOutInInsertionOrderWithoutExpect) {
    // No answer is scripted for this path, since the test looks only at what the server received.
    auto request = Send(HttpMethod::Post, "/order", [](HttpRequest& r) {
        r.AddHeader("X-Zeta", "1");
        r.AddHeader("Authorization", "abc");
        // An empty value needs care: libcurl reads a header line with nothing after the colon as
        // an order to drop that header, yet the field must still arrive.
        r.AddHeader("X-Alpha", "");
        r.AddHeader("x-zeta", "2");  // replaces the first, keeps its place
        r.SetBody(std::string(2 * 1024 * 1024, 'x'));  // large enough that libcurl would ask to continue
    });
    ASSERT_TRUE(WaitDone(*request));
    ASSERT_EQ(server.ReceivedCount(), 1u);
    // A copy of the record, so that the pointers Header returns below stay valid for the rest of
    // the test.
    const ReceivedRequest received = server.Received()[0];

    std::vector<std::string> ours;
    // Fields the transport adds by itself, such as Host, are filtered out, which leaves the test's
    // own fields in wire order.
    for (const auto& [name, value] : received.headers) {
        if (name.starts_with("X-") || name == "Authorization") ours.push_back(name + "=" + value);
    }
    // The second X-Zeta changed only the value: the position and the spelling "X-Zeta" are those
    // of the first call, and no "x-zeta" line follows at the end.
    EXPECT_THAT(ours, ElementsAre("X-Zeta=2", "Authorization=abc", "X-Alpha="));
    EXPECT_EQ(received.Header("Expect"), nullptr);
    EXPECT_EQ(received.Header("Transfer-Encoding"), nullptr);
    EXPECT_EQ(received.body.size(), 2u * 1024 * 1024);
}

// One row of the wire table: the request to make, then the method and length expected at the
// server. An absent body means SetBody is not called at all, which is a different case from
// setting an empty one.
struct WireCase {
    const char* name;
    HttpMethod method;
    std::optional<std::string> body;
    const char* wireMethod;
    const char* contentLength;  // nullptr: no Content-Length field
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages in place of the raw bytes of the struct.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class HttpClientWireTest : public HttpClientTest, public testing::WithParamInterface<WireCase> {};

TEST_P(HttpClientWireTest, MethodAndBodyArriveWithExplicitLength) {
    const WireCase& c = GetParam();
    // The "*" accepts whichever method the row uses, and the path is matched without the query
    // string sent below.
    server.Respond("*", "/wire", TestResponse::Text(200, "answered"));
    auto request = Send(c.method, "/wire?q=1", [&](HttpRequest& r) {
        if (c.body) r.SetBody(*c.body);
    });
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(Text(request->Body()), "answered");

    ASSERT_EQ(server.ReceivedCount(), 1u);
    const ReceivedRequest received = server.Received()[0];
    EXPECT_EQ(received.method, c.wireMethod);
    EXPECT_EQ(received.path, "/wire");
    EXPECT_EQ(received.query, "q=1");
    // An absent body and an empty one look the same here; only the length field checked below
    // tells a bodiless GET from an empty POST.
    EXPECT_EQ(received.body, c.body.value_or(""));
    EXPECT_EQ(received.Header("Transfer-Encoding"), nullptr);
    // Null when the field was not sent, so the row's nullptr and the server's view can be compared
    // directly.
    const std::string* length = received.Header("Content-Length");
    if (c.contentLength) {
        ASSERT_NE(length, nullptr);
        EXPECT_EQ(*length, c.contentLength);
    } else {
        EXPECT_EQ(length, nullptr);
    }
}

// POST and PUT announce a length of 0 when there is nothing to send, even if SetBody was never
// called for the POST, while GET and DELETE without a body carry no length field. The binary row
// passes its size of 4 explicitly because its first byte is zero and a C string would end there.
// The row names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Methods, HttpClientWireTest,
    testing::Values(WireCase{"Get", HttpMethod::Get, std::nullopt, "GET", nullptr},
                    WireCase{"PostEmpty", HttpMethod::Post, std::string(), "POST", "0"},
                    WireCase{"PostWithoutSetBody", HttpMethod::Post, std::nullopt, "POST", "0"},
                    WireCase{"PostText", HttpMethod::Post, std::string("a=1&b=2"), "POST", "7"},
                    WireCase{"PutBinary", HttpMethod::Put, std::string("\0\xff\x01z", 4), "PUT", "4"},
                    WireCase{"PutEmpty", HttpMethod::Put, std::string(), "PUT", "0"},
                    WireCase{"DeleteWithoutBody", HttpMethod::Delete, std::nullopt, "DELETE", nullptr},
                    WireCase{"DeleteWithBody", HttpMethod::Delete, std::string("gone"), "DELETE", "4"}),
    [](const testing::TestParamInfo<WireCase>& p) { return std::string(p.param.name); });

// One header field that must be refused, with the exact error text expected. Name and value are
// std::string and not C strings so that a row can hold a zero byte.
struct BadField {
    const char* name;
    std::string fieldName;
    std::string fieldValue;
    const char* error;
};

void PrintTo(const BadField& c, std::ostream* os) { *os << c.name; }

class HttpClientBadFieldTest : public HttpClientTest, public testing::WithParamInterface<BadField> {};

TEST_P(HttpClientBadFieldTest, IsNeverSentAndEndsAsANetworkError) {
    const BadField& c = GetParam();
    // The answer is scripted so that a request that did slip through would succeed with status 200
    // and fail the checks clearly.
    server.Respond("*", "/f", TestResponse::Text(200, "sent"));
    auto request = Send(HttpMethod::Post, "/f", [&](HttpRequest& r) {
        // A valid field goes first: a single bad field has to stop the whole request, not just be
        // left out of it.
        r.AddHeader("X-Fine", "1");
        r.AddHeader(c.fieldName, c.fieldValue);
    });
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_TRUE(request->IsNetworkError());
    // Status 0 stands for no answer at all, as in the other network error tests.
    EXPECT_EQ(request->StatusCode(), 0);
    EXPECT_EQ(request->ErrorText(), c.error);
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

// A bad value is reported with the field's name but without the value, as in the Authorization
// row. A bad name gets a fixed text that does not repeat it. The line break rows would each add a
// second header line if they were written out as given, and a lone line feed is refused just like
// a full CR LF.
INSTANTIATE_TEST_SUITE_P(
    Fields, HttpClientBadFieldTest,
    testing::Values(
        BadField{"LineBreakInValue", "Authorization", "value\r\nX-Injected: 1",
                 "invalid value of the request header field Authorization"},
        BadField{"BareLineFeedInValue", "X-A", "v\nX-Injected: 1", "invalid value of the request header field X-A"},
        BadField{"NulInValue", "X-A", std::string("v\0w", 3), "invalid value of the request header field X-A"},
        BadField{"LineBreakInName", "X-A\r\nX-Injected", "1", "invalid request header field name"},
        BadField{"ColonInName", "X-A: 2\r\nX", "1", "invalid request header field name"},
        BadField{"SpaceInName", "X A", "1", "invalid request header field name"},
        BadField{"EmptyName", "", "1", "invalid request header field name"}),
    [](const testing::TestParamInfo<BadField>& p) { return std::string(p.param.name); });

TEST_F(HttpClientTest, FieldValuesKeepTabsAndNonAsciiText) {
    // The counterpart of the refused values: a tab and the two UTF-8 bytes of an accented e must
    // pass the same check and arrive byte for byte.
    auto request = Send(HttpMethod::Get, "/v", [](HttpRequest& r) { r.AddHeader("X-Text", "a\tb caf\xc3\xa9"); });
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_FALSE(request->IsNetworkError()) << request->ErrorText();
    ASSERT_EQ(server.ReceivedCount(), 1u);
    const ReceivedRequest received = server.Received()[0];
    const std::string* value = received.Header("X-Text");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, "a\tb caf\xc3\xa9");
}

TEST(HttpClientSchemeTest, OnlyHttpAndHttpsAreFetched) {
    ScratchDir dir;
    // The temporary stream is flushed and closed at the end of this statement, so the file exists
    // and is readable. A failure below therefore comes from the scheme and not from a missing
    // file.
    std::ofstream(dir / "local.txt") << "local secret";
    HttpClient client;
    // The second URL is spelled as std::string because both elements of the braced list must have
    // the same type for the loop to deduce it.
    for (const std::string& url : {"file://" + (dir / "local.txt").string(), std::string("dict://127.0.0.1:1/x")}) {
        auto request = std::make_shared<HttpRequest>(HttpMethod::Get, url);
        client.Send(request);
        ASSERT_TRUE(WaitDone(*request)) << url;
        EXPECT_TRUE(request->IsNetworkError()) << url;
        EXPECT_EQ(request->StatusCode(), 0);
        EXPECT_TRUE(request->Body().empty()) << url;
        // Only a part of the message is matched, which leaves the wording around it, such as the
        // name of the scheme, free.
        EXPECT_THAT(request->ErrorText(), testing::HasSubstr("not supported or disabled")) << url;
    }
}

// One request of the sequence and what the server should see of it. The headers serve twice, as
// the fields to add and as the fields expected.
struct SequenceStep {
    HttpMethod method;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* wireMethod;
    const char* contentLength;  // nullptr: no Content-Length field
};

// The order of the steps matters. Requests with a body, headers or another method are followed by
// bare ones, so a leftover would show: if the first POST's "abc" stuck to the handle, the GET
// after it would arrive with a length of 3 in place of none.
TEST_F(HttpClientTest, AReusedHandleCarriesNothingOverFromTheRequestBefore) {
    // One after another, so every request runs on the same pooled handle and connection.
    const SequenceStep steps[] = {
        {HttpMethod::Post, std::string("abc"), {{"X-A", "1"}, {"Content-Type", "text/plain"}}, "POST", "3"},
        {HttpMethod::Get, std::nullopt, {}, "GET", nullptr},
        {HttpMethod::Put, std::string(), {{"X-B", "2"}}, "PUT", "0"},
        {HttpMethod::Delete, std::nullopt, {}, "DELETE", nullptr},
        {HttpMethod::Get, std::string("q"), {}, "GET", "1"},
        {HttpMethod::Get, std::nullopt, {}, "GET", nullptr},
        {HttpMethod::Post, std::nullopt, {}, "POST", "0"},
        {HttpMethod::Delete, std::string("gone"), {}, "DELETE", "4"},
        {HttpMethod::Get, std::nullopt, {}, "GET", nullptr},
    };
    server.Respond("*", "/seq", TestResponse::Text(200, "ok"));
    std::size_t index = 0;
    for (const SequenceStep& step : steps) {
        // Adds the step number to any failure inside the loop, since the checks are the same for
        // every step.
        SCOPED_TRACE(testing::Message() << "step " << index);
        auto request = Send(step.method, "/seq", [&](HttpRequest& r) {
            for (const auto& [name, value] : step.headers) r.AddHeader(name, value);
            if (step.body) r.SetBody(*step.body);
        });
        ASSERT_TRUE(WaitDone(*request));
        ASSERT_EQ(request->StatusCode(), 200) << request->ErrorText();
        // Exactly one more request per step, which is what makes the entry at index belong to this
        // step.
        ASSERT_EQ(server.ReceivedCount(), index + 1);
        const ReceivedRequest received = server.Received()[index];
        EXPECT_EQ(received.method, step.wireMethod);
        EXPECT_EQ(received.body, step.body.value_or(""));
        const std::string* length = received.Header("Content-Length");
        if (step.contentLength) {
            ASSERT_NE(length, nullptr);
            EXPECT_EQ(*length, step.contentLength);
        } else {
            EXPECT_EQ(length, nullptr);
        }
        // Both lists keep their order and are compared whole, so a missing field and a stale one
        // both fail. The second step expects an empty list, and an X-A left from the first would
        // break that.
        std::vector<std::string> own;
        for (const auto& [name, value] : received.headers) {
            if (name.starts_with("X-")) own.push_back(name + "=" + value);
        }
        std::vector<std::string> expected;
        for (const auto& [name, value] : step.headers) {
            if (name.starts_with("X-")) expected.push_back(name + "=" + value);
        }
        EXPECT_EQ(own, expected);
        EXPECT_EQ(received.Header("Transfer-Encoding"), nullptr);
        EXPECT_EQ(received.Header("Expect"), nullptr);
        const std::string* type = received.Header("Content-Type");
        // Two headers mark the first step, the only one that sets a content type. Later steps that
        // announce a length are left unchecked, because libcurl may add a type of its own to a
        // request with a body.
        if (step.headers.size() == 2) {
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(*type, "text/plain");
        } else if (!step.contentLength) {
            EXPECT_EQ(type, nullptr) << "a request without a body names no content type";
        }
        ++index;
    }
    // All nine steps shared one connection, which confirms that they ran in sequence over reused
    // state and not on fresh connections.
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(HttpClientTest, ARequestThatNeverStartsReportsNothingOfThePooledHandlesRequestBefore) {
    server.Respond("GET", "/missing", TestResponse::Text(404, "no such thing"));
    auto answered = Send(HttpMethod::Get, "/missing");
    ASSERT_TRUE(WaitDone(*answered));
    // The first request has to leave non-zero values behind (404, 11 and 1), otherwise the zeros
    // expected of the second would prove nothing.
    ASSERT_EQ(answered->StatusCode(), 404);
    // The version is coded as major and minor digits, so 11 is HTTP/1.1.
    EXPECT_EQ(answered->HttpVersion(), 11);
    EXPECT_EQ(answered->NewConnections(), 1);
    // The next request takes the same handle back from the pool and fails before any traffic.
    auto refused = Send(HttpMethod::Get, "/missing", [](HttpRequest& r) { r.AddHeader("X-Bad", "a\nb"); });
    ASSERT_TRUE(WaitDone(*refused));
    EXPECT_TRUE(refused->IsNetworkError());
    // Values read from the reused handle would still be those of the first request, so a transfer
    // that never began must report its own zeros.
    EXPECT_EQ(refused->StatusCode(), 0);
    EXPECT_EQ(refused->HttpVersion(), 0);
    EXPECT_EQ(refused->NewConnections(), 0);
    // Still the first request alone: the refused one produced no traffic.
    EXPECT_EQ(server.ReceivedCount(), 1u);
}

TEST_F(HttpClientTest, PlainHttpSpeaksHttp11AndAKeptConnectionIsNoNewOne) {
    server.Respond("GET", "/plain", TestResponse::Text(200, "plain"));
    // The first pass has to open a connection and counts 1; the second finds it idle in the pool
    // and counts 0. The figure belongs to the single request and is not a running total.
    for (const int expectedConnections : {1, 0}) {
        auto request = Send(HttpMethod::Get, "/plain");
        ASSERT_TRUE(WaitDone(*request));
        ASSERT_EQ(request->StatusCode(), 200) << request->ErrorText();
        EXPECT_EQ(request->HttpVersion(), 11);
        EXPECT_EQ(request->NewConnections(), expectedConnections);
    }
}

TEST_F(HttpClientTest, UnreachablePortIsANetworkErrorWithoutResponse) {
    // Built by hand because the fixture's Send can only address the test server.
    auto request = std::make_shared<HttpRequest>(HttpMethod::Get,
                                                 "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
    client.Send(request);
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_EQ(request->StatusCode(), 0);
    // Without an answer the headers are absent altogether, which a caller can tell from an answer
    // that had none.
    EXPECT_FALSE(request->ResponseHeaders().has_value());
    EXPECT_FALSE(request->ErrorText().empty());
}

TEST_F(HttpClientTest, ConnectionClosedWithoutAnswerIsANetworkError) {
    // Unlike the closed port, the connection is made and the request is delivered here; the
    // failure comes while waiting for the answer.
    server.Respond("GET", "/drop", TestResponse::CloseWithoutAnswer());
    auto request = Send(HttpMethod::Get, "/drop");
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_EQ(request->StatusCode(), 0);
    EXPECT_FALSE(request->ResponseHeaders().has_value());
    EXPECT_FALSE(request->ErrorText().empty());
}

TEST_F(HttpClientTest, AbortEndsARunningTransfer) {
    server.Respond("GET", "/held", TestResponse::Held());
    auto request = Send(HttpMethod::Get, "/held");
    // Waits until the server has the request in hand, so the abort meets a running transfer and
    // not one still queued.
    ASSERT_TRUE(server.WaitForHeld(1));
    EXPECT_FALSE(request->IsDone());

    request->Abort();
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_TRUE(request->IsNetworkError());
    // The exact text tells a caller's abort apart from the one the client issues when it shuts
    // down, which has a longer message.
    EXPECT_EQ(request->ErrorText(), "aborted");
    EXPECT_EQ(request->StatusCode(), 0);
    // The connection is really given up, not left waiting for the answer.
    EXPECT_TRUE(server.WaitForAbandoned(1));
    EXPECT_EQ(server.HeldCount(), 0u);
}

TEST_F(HttpClientTest, AbortBeforeSendFinishesWithoutTraffic) {
    auto request = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/never"));
    // Aborting first only marks the request. It still has to be sent to become done, and Send must
    // then finish it without opening a connection.
    request->Abort();
    client.Send(request);
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_EQ(request->ErrorText(), "aborted");
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

// Every finish counts once, whatever its outcome, and only once the request
// is done: a poller that saw the count unchanged has missed no finish.
TEST_F(HttpClientTest, CompletedCountMovesOnceForEveryFinishedRequest) {
    server.Respond("GET", "/ok", TestResponse::Text(200, "fine"));
    server.Respond("GET", "/held", TestResponse::Held());
    EXPECT_EQ(client.CompletedCount(), 0u);
    auto held = Send(HttpMethod::Get, "/held");
    ASSERT_TRUE(server.WaitForHeld(1));
    auto ok = Send(HttpMethod::Get, "/ok");
    ASSERT_TRUE(WaitDone(*ok));
    // The held request is still running, so the first count can only come from the answered one.
    EXPECT_FALSE(held->IsDone());
    // The count moves after the done flag, so it is polled for a while instead of being read once.
    // The lambda returns the value it last read: too many finishes fail the comparison just as a
    // timeout does.
    const auto waitCount = [&](std::uint64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (client.CompletedCount() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return client.CompletedCount();
    };
    EXPECT_EQ(waitCount(1), 1u);

    auto aborted = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/never"));
    aborted->Abort();
    client.Send(aborted);
    // Together with the request that was aborted before its send, this brings the count from 1 to
    // 3.
    held->Abort();
    ASSERT_TRUE(WaitDone(*aborted));
    ASSERT_TRUE(WaitDone(*held));
    EXPECT_EQ(waitCount(3), 3u);
    client.Send(aborted);  // sent twice runs once, and counts once
    EXPECT_EQ(client.CompletedCount(), 3u);
}

// The done notice wakes a waiter instead of polling: it comes once per
// request, on every outcome, and only once the request reads as done.
TEST_F(HttpClientTest, DoneNoticeComesOnceAfterTheFlagOnEveryOutcome) {
    server.Respond("GET", "/ok", TestResponse::Text(200, "fine"));
    server.Respond("GET", "/held", TestResponse::Held());
    // Atomic because a notice can run on another thread while the test reads. sawDone starts true
    // and is only ever cleared, so a single early notice is enough to fail.
    struct Notices {
        std::atomic<int> count{0};
        std::atomic<bool> sawDone{true};
    };
    const auto watched = [](std::shared_ptr<HttpRequest> request, Notices& notices) {
        // The request keeps the callback, so capturing the shared pointer would make the request
        // own itself and never be freed. The raw pointer is enough, because the callback is called
        // by the request it points to.
        HttpRequest* raw = request.get();
        request->SetDoneNotice([raw, &notices] {
            if (!raw->IsDone()) notices.sawDone.store(false);
            notices.count.fetch_add(1);
        });
        return request;
    };
    // One record for each way a request can end: answered, refused by a closed port, aborted while
    // running, aborted before the send, and rejected for a bad header name.
    Notices answered, refused, abortedRunning, abortedUnsent, badField;
    auto ok = watched(std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/ok")), answered);
    auto closed = watched(std::make_shared<HttpRequest>(
                              HttpMethod::Get, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"),
                          refused);
    auto held = watched(std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/held")), abortedRunning);
    auto unsent = watched(std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/never")), abortedUnsent);
    unsent->Abort();
    auto bad = watched(std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/never")), badField);
    bad->AddHeader("Bad Name", "x");
    for (const auto& request : {ok, closed, held, unsent, bad}) client.Send(request);
    // Without this wait the abort could overtake the send and repeat the unsent case instead of
    // testing a running one.
    ASSERT_TRUE(server.WaitForHeld(1));
    held->Abort();
    for (const auto& request : {ok, closed, held, unsent, bad}) ASSERT_TRUE(WaitDone(*request));
    client.Send(unsent);  // sent twice runs once, and tells once
    // The flag is set before the notice is given, so a request can read as done with its notice
    // still on the way. Each record gets its own ten seconds.
    for (Notices* notices : {&answered, &refused, &abortedRunning, &abortedUnsent, &badField}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (notices->count.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    // Checked in a second pass, after every record has been waited for; a duplicate notice would
    // show as 2.
    for (Notices* notices : {&answered, &refused, &abortedRunning, &abortedUnsent, &badField}) {
        EXPECT_EQ(notices->count.load(), 1);
        EXPECT_TRUE(notices->sawDone.load());
    }
}

TEST_F(HttpClientTest, TransferTimeOutEndsAsNetworkError) {
    server.Respond("GET", "/held", TestResponse::Held());
    // The server never answers, so only the 50 ms limit can end the transfer, well before the ten
    // seconds that WaitDone allows.
    auto request = Send(HttpMethod::Get, "/held", [](HttpRequest& r) { r.SetTimeout(std::chrono::milliseconds(50)); });
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_FALSE(request->ErrorText().empty());
}

TEST_F(HttpClientTest, ManyTransfersInFlightEachGetTheirOwnAnswer) {
    constexpr int kCount = 100;
    // The answer is computed from the query, so request 7 must read "n=7" and a body delivered to
    // the wrong request is noticed.
    server.On("GET", "/echo", [](const ReceivedRequest& r) { return TestResponse::Text(200, "n=" + r.query); });
    server.Respond("GET", "/gate", TestResponse::Held(TestResponse::Text(200, "open")));
    // Hold a few so that the rest demonstrably run beside them.
    std::vector<std::shared_ptr<HttpRequest>> gates;
    // Sent before the others and left unanswered: a client that ran one transfer at a time would
    // get stuck here, and none of the hundred would finish.
    for (int i = 0; i < 4; ++i) gates.push_back(Send(HttpMethod::Get, "/gate"));
    std::vector<std::shared_ptr<HttpRequest>> requests;
    for (int i = 0; i < kCount; ++i) requests.push_back(Send(HttpMethod::Get, "/echo?" + std::to_string(i)));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(WaitDone(*requests[i])) << i;
        EXPECT_EQ(requests[i]->StatusCode(), 200);
        EXPECT_EQ(Text(requests[i]->Body()), "n=" + std::to_string(i));
    }
    // Makes sure that all four have really reached the server before they are said to be still
    // open.
    ASSERT_TRUE(server.WaitForHeld(4));
    for (const auto& gate : gates) EXPECT_FALSE(gate->IsDone());
    server.ReleaseHeld();
    for (const auto& gate : gates) {
        ASSERT_TRUE(WaitDone(*gate));
        EXPECT_EQ(Text(gate->Body()), "open");
    }
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
    server.Respond("GET", "/a", TestResponse::Text(200, "a"));
    // Each request is finished before the next is sent, so the connection is idle and can be taken
    // again.
    for (int i = 0; i < 5; ++i) {
        auto request = Send(HttpMethod::Get, "/a");
        ASSERT_TRUE(WaitDone(*request));
        ASSERT_EQ(request->StatusCode(), 200);
    }
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// The network thread sleeps in a poll of up to a second once it has had
// nothing to do for a moment; a request or an abort handed over then must
// wake it. Were a wake-up lost, each round below would wait out that poll.
TEST_F(HttpClientTest, HandOversWakeASleepingNetworkThread) {
    server.Respond("GET", "/a", TestResponse::Text(200, "a"));
    server.Respond("GET", "/held", TestResponse::Held());
    // Two hand-overs in each of 4 rounds make 8, so losing every wake-up would cost about 8
    // seconds. The pauses add up to only 8 times 5 ms, or 40 ms, which leaves the 4 second bound a
    // wide margin on both sides.
    constexpr int kRounds = 4;
    const auto letItFallAsleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        letItFallAsleep();
        auto request = Send(HttpMethod::Get, "/a");
        ASSERT_TRUE(WaitDone(*request));
        ASSERT_EQ(request->StatusCode(), 200);

        auto held = Send(HttpMethod::Get, "/held");
        ASSERT_TRUE(server.WaitForHeld(1));
        // The held transfer is silent, so the network thread goes idle again and the abort has to
        // wake it just as the request did.
        letItFallAsleep();
        held->Abort();
        ASSERT_TRUE(WaitDone(*held));
        ASSERT_EQ(held->ErrorText(), "aborted");
        // The abandoned count grows over the whole test, hence i + 1. Waiting for it also clears
        // the held request, so the next round's WaitForHeld(1) cannot be satisfied by the old one.
        ASSERT_TRUE(server.WaitForAbandoned(static_cast<std::size_t>(i + 1)));
    }
    // A lost wake-up costs a second per hand-over, 2 * kRounds in all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kRounds));
}

TEST_F(HttpClientTest, KeptAliveConnectionsSurviveALullBetweenBursts) {
    constexpr int kBurst = 20;
    server.Respond("GET", "/gate", TestResponse::Held(TestResponse::Text(200, "open")));
    server.Respond("GET", "/one", TestResponse::Text(200, "one"));
    // Sends twenty requests that must all be open together before any is answered, which forces
    // twenty connections to exist at once.
    auto burst = [&] {
        std::vector<std::shared_ptr<HttpRequest>> requests;
        for (int i = 0; i < kBurst; ++i) requests.push_back(Send(HttpMethod::Get, "/gate"));
        ASSERT_TRUE(server.WaitForHeld(kBurst));  // all at once: one connection each
        server.ReleaseHeld();
        for (const auto& request : requests) {
            ASSERT_TRUE(WaitDone(*request));
            ASSERT_EQ(request->StatusCode(), 200);
        }
    };
    burst();
    ASSERT_EQ(server.ConnectionCount(), static_cast<std::size_t>(kBurst));
    // A lull: one request at a time, so few transfers are running.
    for (int i = 0; i < 3; ++i) {
        // By default libcurl sizes its connection cache by the number of transfers added, four for
        // each. With one transfer running, that could cut the twenty idle connections down to
        // four.
        auto request = Send(HttpMethod::Get, "/one");
        ASSERT_TRUE(WaitDone(*request));
    }
    burst();
    // The second burst needs twenty connections again; a total that is still twenty means that all
    // of them were kept.
    EXPECT_EQ(server.ConnectionCount(), static_cast<std::size_t>(kBurst)) << "connections were closed and opened anew";
}

TEST_F(HttpClientTest, DownloadGoesToTheFileOnlyWhenComplete) {
    ScratchDir dir;
    const auto target = dir / "bundle.bin";
    // The size of 6 is passed because the content starts with a zero byte and ends with 0xff, so
    // the file has to be written as raw bytes.
    server.Respond("GET", "/file", TestResponse::Text(200, std::string("\0data\xff", 6)));
    auto request = Send(HttpMethod::Get, "/file", [&](HttpRequest& r) { r.SetDownloadFile(target); });
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_FALSE(request->IsNetworkError()) << request->ErrorText();
    // ReadFile gives an optional, so a missing file compares unequal and fails here without being
    // dereferenced.
    EXPECT_EQ(ReadFile(target), std::string("\0data\xff", 6));
    EXPECT_TRUE(request->Body().empty());
    // The empty braces stand for the end iterator, so this counts directory entries. One entry
    // means the target alone, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST_F(HttpClientTest, FailedDownloadLeavesTheEarlierFileAndNoPart) {
    ScratchDir dir;
    const auto target = dir / "bundle.bin";
    // The earlier content must outlive both failures, so neither download may truncate or replace
    // the target before it has succeeded.
    std::ofstream(target) << "old";
    server.Respond("GET", "/missing", TestResponse::Text(404, "nf"));
    server.Respond("GET", "/drop", TestResponse::CloseWithoutAnswer());

    auto missing = Send(HttpMethod::Get, "/missing", [&](HttpRequest& r) { r.SetDownloadFile(target); });
    // Sent without waiting for the first, so two downloads with the same target can be under way
    // at once.
    auto dropped = Send(HttpMethod::Get, "/drop", [&](HttpRequest& r) { r.SetDownloadFile(target); });
    ASSERT_TRUE(WaitDone(*missing));
    ASSERT_TRUE(WaitDone(*dropped));

    EXPECT_EQ(missing->StatusCode(), 404);
    EXPECT_EQ(Text(missing->Body()), "nf");  // an error page stays in memory
    // The two failures differ: a 404 is a complete answer with a status and a body, while the
    // dropped connection gives no answer.
    EXPECT_TRUE(dropped->IsNetworkError());
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// One row of the limit table: the limit, the size of the answer, where the answer goes, and
// whether it should get through. A limit of 0 means none.
struct SizeLimitCase {
    const char* name;
    std::size_t limit;
    std::size_t bodySize;
    int status;
    bool intoFile;
    bool fits;
};

void PrintTo(const SizeLimitCase& c, std::ostream* os) { *os << c.name; }

class HttpClientSizeLimitTest : public HttpClientTest, public testing::WithParamInterface<SizeLimitCase> {};

TEST_P(HttpClientSizeLimitTest, AnAnswerPastTheLimitIsCutOffWhileArrivingAndFailsAsTooLarge) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto target = dir / "bundle.bin";
    server.Respond("GET", "/big", TestResponse::Text(c.status, std::string(c.bodySize, 'x')));
    auto request = Send(HttpMethod::Get, "/big", [&](HttpRequest& r) {
        r.SetMaxResponseBytes(c.limit);
        if (c.intoFile) r.SetDownloadFile(target);
    });
    ASSERT_TRUE(WaitDone(*request));
    // An answer that fits is measured where it was meant to go, in the file or in memory, and has
    // to be complete.
    if (c.fits) {
        EXPECT_FALSE(request->IsNetworkError()) << request->ErrorText();
        EXPECT_EQ(c.intoFile ? ReadFile(target)->size() : request->Body().size(), c.bodySize);
        return;
    }
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_EQ(request->ErrorText(), "answer too large: more than " + std::to_string(c.limit) + " bytes");
    EXPECT_TRUE(request->Body().empty());
    // The folder started out empty, so even one entry would be a remnant of the download that was
    // cut off.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0) << "no file, no part left";
}

// The limit itself still fits: 1000 bytes pass at a limit of 1000 and 1001 fail, and the same edge
// is tried for downloads with 5000 and 5001. 8u << 20 is 8,388,608 bytes against a limit of 4096,
// and the last row lets 1,048,576 bytes through with the limit at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientSizeLimitTest,
    testing::Values(SizeLimitCase{"ExactlyTheLimit", 1000, 1000, 200, false, true},
                    SizeLimitCase{"OneByteOver", 1000, 1001, 200, false, false},
                    // Far more than the limit: the transfer ends early, nothing of it is kept.
                    SizeLimitCase{"ManyMegabytesOver", 4096, 8u << 20, 200, false, false},
                    SizeLimitCase{"DownloadWithin", 5000, 5000, 200, true, true},
                    SizeLimitCase{"DownloadOver", 5000, 5001, 200, true, false},
                    SizeLimitCase{"NoLimit", 0, 1u << 20, 200, false, true}),
    [](const testing::TestParamInfo<SizeLimitCase>& p) { return std::string(p.param.name); });

TEST_F(HttpClientTest, DownloadIntoMissingFolderFailsAsNetworkError) {
    ScratchDir dir;
    server.Respond("GET", "/file", TestResponse::Text(200, "x"));
    // The folder "no" does not exist, so the file cannot be created there.
    auto request = Send(HttpMethod::Get, "/file", [&](HttpRequest& r) { r.SetDownloadFile(dir / "no" / "f"); });
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_THAT(request->ErrorText(), testing::HasSubstr("cannot open the download file"));
    // The file is opened before anything goes out, so a download that has nowhere to land costs no
    // request.
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

TEST(HttpClientShutdownTest, DestroyingTheClientFinishesEverythingInFlight) {
    // Lives outside the client's scope, so it is still holding the requests while the client is
    // destroyed.
    TestHttpServer server;
    server.Respond("GET", "/held", TestResponse::Held());
    std::vector<std::shared_ptr<HttpRequest>> requests;
    const auto started = std::chrono::steady_clock::now();
    {
        HttpClient client;
        for (int i = 0; i < 20; ++i) {
            requests.push_back(std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/held")));
            client.Send(requests.back());
        }
        // All twenty are at the server before the scope ends, so the destructor meets running
        // transfers and not a queue.
        ASSERT_TRUE(server.WaitForHeld(20));
    }
    for (const auto& request : requests) {
        // Checked without waiting: the destructor may return only once every request is done, as
        // nothing is left afterwards to finish them.
        ASSERT_TRUE(request->IsDone());
        EXPECT_TRUE(request->IsNetworkError());
        EXPECT_EQ(request->ErrorText(), "aborted: the HTTP client shut down");
        request->Abort();  // harmless once the client is gone
    }
    // The answers would never come, so a shutdown that waited for its transfers would not end in
    // time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(HttpClientShutdownTest, RequestsSentTwiceRunOnce) {
    TestHttpServer server;
    server.Respond("GET", "/a", TestResponse::Text(200, "a"));
    HttpClient client;
    auto request = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/a"));
    client.Send(request);
    // Sent again while the first send may still be queued or running; other tests cover the repeat
    // after the finish.
    client.Send(request);
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_EQ(request->StatusCode(), 200);
    // Stopped before counting, so the number is final and a second run cannot arrive after it has
    // been read.
    server.Stop();
    EXPECT_EQ(server.ReceivedCount(), 1u);
}

}  // namespace
