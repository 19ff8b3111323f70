// Network failures, and what happens to a task and its request when the
// caller, the connection or a callback goes away or goes wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tests/framework/connections/http/http_connection_fixture.h"
#include "tests/support/log_capture.h"

namespace http_connection_testing {
namespace {

using testing::HasSubstr;
using testing_support::ReceivedRequest;
using testing_support::TestResponse;

// A port on 127.0.0.1 that was free a moment ago and has no listener now.
std::uint16_t ClosedPort() {
    // The address keeps port 0, which makes the kernel choose a free port in bind; getsockname
    // then reads the choice back. The socket never listens, so once it is closed a connection to
    // that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order and has to be converted before it can be printed
    // into a URL.
    return ntohs(address.sin_port);
}

// One way for the transfer to break, with what the failure callback must then receive. The
// response is used only when the target is Server.
struct NetworkFailure {
    const char* name;
    // Where the request goes: a full URL, or a path on the scripted server.
    enum class Target { ClosedPort, Server } target;
    TestResponse response;
    const char* libraryText;  // what the transfer library says, part of the reason
    // The status passed to the callback: 0 when there was no answer or when the broken answer had
    // a success status, otherwise the error status received.
    int code;
    // Whether the callback gets header fields, which it does once the head of an answer has
    // arrived, even if the body then breaks off.
    bool headers;
};

void PrintTo(const NetworkFailure& row, std::ostream* os) { *os << row.name; }

// A success status with an incomplete body. Ten bytes promised less the three sent give the "7
// bytes remaining" that the rows below expect.
TestResponse CutShort() {
    // Promises ten bytes, sends three, then the server closes (the client asked it to).
    return TestResponse::Text(200, "abc", {{"Content-Length", "10"}, {"ResVersion", "list:1"}});
}

// The same break under an error status, which is kept as the code because 503 cannot be mistaken
// for a success.
TestResponse CutShortError() {
    return TestResponse::Text(503, "abc", {{"Content-Length", "10"}, {"ResVersion", "list:1"}});
}

// The first two rows fail before a status line arrives, so they have code 0 and no headers. The
// last two fail inside the body, so they have headers, and only the error status survives as the
// code.
const NetworkFailure kNetworkFailures[] = {
    {"UnreachablePort", NetworkFailure::Target::ClosedPort, {}, "Couldn't connect to server", 0, false},
    {"ClosedWithoutAnswer", NetworkFailure::Target::Server, TestResponse::CloseWithoutAnswer(), "Empty reply from server", 0,
     false},
    // Not its 200: a failure with a success code would be classified as a success.
    {"AnswerCutShort", NetworkFailure::Target::Server, CutShort(), "transfer closed with 7 bytes remaining to read", 0, true},
    {"ErrorAnswerCutShort", NetworkFailure::Target::Server, CutShortError(), "transfer closed with 7 bytes remaining to read",
     503, true},
};

class NetworkFailures : public HttpConnectionFixture,
                        public testing::WithParamInterface<std::tuple<Operation, NetworkFailure>> {};

TEST_P(NetworkFailures, FailWithTheLibrarysTextAndTheCodeReceived) {
    const auto& [operation, row] = GetParam();
    // Asking for the connection to be closed is what ends the short answers. On a connection kept
    // open the client would go on waiting for the seven bytes that never come.
    Call call = Call().WithId("net").WithHeaders(platform::HttpHeaderList{{"Connection", "close"}}).WithData("x");
    if (row.target == NetworkFailure::Target::ClosedPort) {
        // This branch passes a full URL and goes straight to the runner, because Start would turn
        // the URL into a path on the test server.
        call.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
        runner.Start(operation.start(connection, call, recorder));
    } else {
        server.Respond("*", "/fail", row.response);
        call.url = "/fail";
        Start(operation, call);
    }
    ASSERT_TRUE(RunUntilIdle());

    const Outcome& outcome = recorder.Single();
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.connectionId, "net");
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_THAT(outcome.text, HasSubstr(row.libraryText));
    // That prefix marks a complete answer with a failing status. Its absence tells a broken
    // transfer from a real 503, although both report the same code.
    EXPECT_THAT(outcome.text, testing::Not(HasSubstr("httpResponseCodeError:")));
    EXPECT_EQ(outcome.headers.has_value(), row.headers);
    if (row.headers) {
        EXPECT_EQ(outcome.headers->at("resversion"), "list:1");
    }
    EXPECT_EQ(recorder.LiveCallbacks(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllOperations, NetworkFailures,
                         testing::Combine(testing::ValuesIn(AllOperations()), testing::ValuesIn(kNetworkFailures)),
                         [](const testing::TestParamInfo<NetworkFailures::ParamType>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

using Refusal = HttpConnectionFixture;

// The request is refused before it is sent, and the caller learns of it through the failure
// callback with code 0, as for a network failure. The reason names the field but not its value,
// which may be a credential.
TEST_F(Refusal, AFieldValueWithALineBreakIsNeverSent) {
    // A token from a server that ends its line must not add fields of its own.
    server.Respond("*", "/a", TestResponse::Text(200, "sent"));
    Start(AllOperations()[1], Call()
                                  .WithHeaders(platform::HttpHeaderList{{"Authorization", "t\r\nX-Injected: 1"}})
                                  .At("/a")
                                  .WithData("x"));
    ASSERT_TRUE(RunUntilIdle());
    const Outcome& outcome = recorder.Single();
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.text, "invalid value of the request header field Authorization");
    EXPECT_FALSE(outcome.headers.has_value());
    // The route above would have answered 200, so a count of zero shows that nothing reached the
    // server, not even a request with the bad field removed.
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

using Lifetime = HttpConnectionFixture;

TEST_F(Lifetime, ATaskEndedBeforeTheAnswerAbortsItsTransferAndCallsNothing) {
    server.Respond("*", "/held", TestResponse::Held());
    Start(AllOperations().front(), Call().At("/held").WithTimeout(5.0));
    // Waits until the server holds the request, so that the task is stopped in the middle of a
    // transfer and not before it began.
    ASSERT_TRUE(server.WaitForHeld(1));
    runner.RunFrame();

    // Stopping destroys the suspended tasks, and the callbacks they hold go with them, which the
    // live count shows at once.
    runner.StopAll();
    EXPECT_EQ(recorder.LiveCallbacks(), 0);
    EXPECT_TRUE(server.WaitForAbandoned(1)) << "the dropped task left its transfer running";
    // Ten seconds is past the five-second limit, so a task that had survived the stop would report
    // a time-out in the next frame.
    clock.AdvanceSeconds(10.0);
    runner.RunFrame();
    EXPECT_TRUE(recorder.Outcomes().empty());
}

// A task may use the clock and the client after its first step, but not the connection object that
// made it. Here the connection is destroyed at the end of the block while the clock and client
// live on in the fixture.
TEST_F(Lifetime, TasksOutliveTheConnectionThatMadeThem) {
    server.Respond("GET", "/a", TestResponse::Text(200, "still here"));
    {
        const VelderFramework::HTTPConnection shortLived{clock, client};
        // Start is not used because it would make the task from the fixture's own connection,
        // which lives as long as the test.
        runner.Start(AllOperations().front().start(shortLived, Call().At(server.Url("/a")), recorder));
    }
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(recorder.Single().text, "still here");
}

TEST_F(Lifetime, ManyTasksOnOneConnectionEachGetTheirOwnAnswer) {
    constexpr int kCount = 48;
    // The answer repeats the method and the number in the query, so each one identifies the
    // request it belongs to and a mix-up between tasks would show.
    server.On("*", "/echo", [](const ReceivedRequest& r) { return TestResponse::Text(200, r.method + " " + r.query); });
    for (int i = 0; i < kCount; ++i) {
        // The tasks take the operations in turn, wrapping round at the end of the list, so text
        // and bytes forms are in flight together.
        const Operation& operation = AllOperations()[static_cast<std::size_t>(i) % AllOperations().size()];
        Start(operation, Call().WithId("id-" + std::to_string(i)).At("/echo?" + std::to_string(i)));
    }
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(recorder.Outcomes().size(), static_cast<std::size_t>(kCount));
    for (const Outcome& outcome : recorder.Outcomes()) {
        // Outcomes may come in a different order from the starts, so the number is read back from
        // the id: "id-17" without its first three characters is 17. The same remainder as above
        // then finds the operation that was started.
        const int i = std::stoi(outcome.connectionId.substr(3));
        const Operation& operation = AllOperations()[static_cast<std::size_t>(i) % AllOperations().size()];
        const std::string expected = std::string(operation.wireMethod) + " " + std::to_string(i);
        if (operation.form == Form::Bytes) {
            EXPECT_EQ(outcome.bytes, platform::HttpBytes(expected.begin(), expected.end())) << outcome.connectionId;
        } else {
            EXPECT_EQ(outcome.text, expected) << outcome.connectionId;
        }
    }
    EXPECT_EQ(recorder.LiveCallbacks(), 0);
}

// An exception from the success callback stays inside the task: it is logged, the task ends, and
// it is not turned into a call of the failure callback. It must not leave RunFrame either, or this
// test would end there.
TEST_F(Lifetime, AnErrorThrownByACallbackEndsTheTaskWithoutTheOtherCallback) {
    // The capture has to be in place before the task runs, since the message is written while
    // frames advance.
    testing_support::LogCapture log;
    server.Respond("GET", "/a", TestResponse::Text(200, "ok"));
    int failures = 0;
    runner.Start(connection.Get(
        "throws", std::nullopt, server.Url("/a"),
        [](const std::string&, int, const VelderFramework::HTTPConnection::ResponseHeaders&, const std::string&) {
            throw std::runtime_error("callback blew up");
        },
        [&failures](const std::string&, int, const std::string&,
                    const VelderFramework::HTTPConnection::ResponseHeaders&) { ++failures; }));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(log.ContainsSubstring("callback blew up"));
}

// Both callbacks are null, and the two paths reach both places where one would be called: success
// for /ok and failure for /nf.
TEST_F(Lifetime, MissingCallbacksAreSkipped) {
    server.Respond("GET", "/ok", TestResponse::Text(200, "ok"));
    server.Respond("GET", "/nf", TestResponse::Text(404, "nf"));
    for (const char* path : {"/ok", "/nf"}) {
        runner.Start(connection.Get("quiet", std::nullopt, server.Url(path), nullptr, nullptr));
        runner.Start(connection.GetByBytes("quiet", std::nullopt, server.Url(path), nullptr, nullptr));
    }
    ASSERT_TRUE(RunUntilIdle());
    // Two paths with two forms each make four requests, so a missing callback does not keep the
    // request from being sent.
    EXPECT_EQ(server.ReceivedCount(), 4u);
}

}  // namespace
}  // namespace http_connection_testing
