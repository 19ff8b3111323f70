// The server beneath the routes, on its own: what a handler sees of a
// request and what becomes of its answer.
#include "server/http/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <stdexcept>
#include <thread>

#include "platform/clock/manual_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

using game_server::web::Request;
using game_server::web::Response;

// Tests set up routes, handlers and mounts on server_ first and then call Serve, which starts the
// thread and creates the client.
class WebServerTest : public ::testing::Test {
protected:
    // Called by the tests and not from SetUp, because what they register has to be in place before
    // the serving thread begins to read it.
    void Serve() {
        const int port = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        port_ = port;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
        client_->set_read_timeout(std::chrono::seconds(10));
    }
    void TearDown() override {
        server_.stop();
        // A test that never calls Serve has no thread, and joining a std::thread that is not
        // joinable throws.
        if (thread_.joinable()) thread_.join();
    }

    platform::ManualClock clock_;
    game_server::web::Server server_{clock_};
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
};

// The path is decoded before the route is matched: "%34%32" becomes "42" and then fits [0-9]+.
// Header names match in any case, and "form" with index 1 gives the second value, "two%21" decoded
// to "two!". The body itself stays as sent, still encoded, and the missing parameter prints as 0.
TEST_F(WebServerTest, AHandlerSeesTheDecodedPathHeadersParamsBodyAndMatches) {
    server_.Post(R"(/items/([0-9]+))", [](const Request& request, Response& response) {
        response.set_content(request.matches[1].str() + "|" + request.get_header_value("x-CASE") + "|" +
                                 request.get_param_value("q") + "|" + request.get_param_value("form", 1) + "|" +
                                 std::to_string(request.has_param("none")) + "|" + request.body,
                             "text/plain");
        response.set_header("X-Seen", "yes");
    });
    Serve();
    const auto result = client_->Post("/items/%34%32?q=a%20b", {{"X-Case", "kept"}}, "form=1&form=two%21",
                                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "42|kept|a b|two!|0|form=1&form=two%21");
    EXPECT_EQ(result->get_header_value("X-Seen"), "yes");
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain");
}

// The second server asks for the port the first one is holding. A failed bind shows as false from
// bind_to_port and as -1 from bind_to_any_port, and bind_error then holds the reason as text.
TEST_F(WebServerTest, ABindThatFailsSaysWhy) {
    Serve();
    game_server::web::Server second{clock_};
    EXPECT_FALSE(second.bind_to_port("127.0.0.1", port_));
    EXPECT_EQ(second.bind_error(), "Address already in use");
    game_server::web::Server third{clock_};
    EXPECT_EQ(third.bind_to_any_port("not an address"), -1);
    EXPECT_FALSE(third.bind_error().empty());
}

TEST_F(WebServerTest, FailingHandlersAndUnknownPathsBecomeErrorAnswers) {
    server_.Get("/throws", [](const Request&, Response&) { throw std::runtime_error("broken"); });
    // 42 is no valid HTTP status, which has three digits, so the server must send 500 in its
    // place.
    server_.Get("/odd", [](const Request&, Response& response) { response.status = 42; });
    server_.set_error_handler([](const Request& request, Response& response) {
        // Fills in just an empty body, so an answer that already has content of its own keeps it.
        if (response.body.empty()) response.set_content("error for " + request.path, "text/plain");
    });
    Serve();
    struct Case {
        const char* path;
        int status;
    };
    for (const Case& c : {Case{"/throws", 500}, Case{"/odd", 500}, Case{"/nothing", 404}}) {
        const auto result = client_->Get(c.path);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.path;
    }
    // Shows that the error handler runs for a path without a route and still sees the requested
    // path.
    EXPECT_EQ(client_->Get("/nothing")->body, "error for /nothing");
    // A POST to a GET route is not found either.
    EXPECT_EQ(client_->Post("/throws", "", "text/plain")->status, 404);
}

TEST_F(WebServerTest, AnAnswerThatCannotBeSentClosesItsConnectionNotTheServer) {
    // A field longer than an answer's head can hold: the serializer throws.
    server_.Get("/huge-field", [](const Request&, Response& response) {
        response.set_header("X-Huge", std::string(70'000, 'h'));
        response.set_content("never", "text/plain");
    });
    server_.Get("/fine", [](const Request&, Response& response) { response.set_content("fine", "text/plain"); });
    const testing_support::LogCapture log;
    Serve();
    // The result may be empty or an error answer, and either is accepted; what must not arrive is
    // the handler's own 200 with its body.
    const auto cut = client_->Get("/huge-field");
    EXPECT_FALSE(cut && cut->status == 200 && cut->body == "never");
    EXPECT_TRUE(log.ContainsSubstring("server: an answer could not be sent ("));
    // Sent through the same client after the failure: the server must still accept and answer.
    const auto fine = client_->Get("/fine");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->body, "fine");
}

// The request is made twice because the first answer alone proves little: the logger may throw
// after it has gone out. The second shows that the server outlived the exception.
TEST_F(WebServerTest, ALoggerThatThrowsDoesNotEndTheServer) {
    server_.Get("/fine", [](const Request&, Response& response) { response.set_content("fine", "text/plain"); });
    server_.set_logger([](const Request&, const Response&) { throw std::runtime_error("log full"); });
    Serve();
    for (int i = 0; i < 2; ++i) {
        const auto fine = client_->Get("/fine");
        ASSERT_TRUE(fine) << i;
        EXPECT_EQ(fine->body, "fine") << i;
    }
}

TEST_F(WebServerTest, AMountPointServesFilesAndDirectoryIndexes) {
    testing_support::ScratchDir scratch;
    std::filesystem::create_directories(scratch / "files" / "sub");
    // These unnamed streams close at the end of their statements, so the files are complete on
    // disk before the server reads them.
    std::ofstream(scratch / "files" / "list.json") << "{}";
    std::ofstream(scratch / "files" / "sub" / "index.html") << "<p>";
    ASSERT_TRUE(server_.set_mount_point("/files", (scratch / "files").string()));
    // A directory that does not exist is refused when it is mounted, not later when a file is
    // asked for.
    EXPECT_FALSE(server_.set_mount_point("/gone", (scratch / "missing").string()));
    Serve();
    const auto list = client_->Get("/files/list.json");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body, "{}");
    EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");
    // The trailing slash asks for the directory, which is answered with the index.html inside it.
    const auto index = client_->Get("/files/sub/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->body, "<p>");
    // The path would lead back to list.json, which exists within the mount, but a ".." in it is
    // enough for a 404.
    EXPECT_EQ(client_->Get("/files/sub/../list.json")->status, 404);
}

// A body of `size` bytes of "x" in pieces of at most `piece`, which fails
// (or throws) after `failAfter` bytes.
class CountedBody : public game_server::web::BodySource {
public:
    CountedBody(std::uint64_t size, std::size_t piece, std::uint64_t failAfter, bool throws)
        : size_(size), piece_(piece), failAfter_(failAfter), throws_(throws) {}
    // Promises the full size even when failAfter_ is smaller; that gap is what makes a body end
    // short of its promise.
    std::uint64_t Size() const override { return size_; }
    Piece Next(std::span<char> room) override {
        // There is no step here for a normal end. With failAfter_ equal to the size, a further
        // call after the last byte would also fail, so the whole body counts as sent once Size()
        // bytes have been taken.
        if (sent_ >= failAfter_) {
            if (throws_) throw std::runtime_error("disk gone");
            return Piece{Step::Failed, 0};
        }
        // The check above keeps the subtraction from wrapping below zero. With room for full
        // pieces, failAfter 300000 and piece 70000, the calls give four times 70000, then 20000,
        // and the next one fails.
        const std::size_t n = std::min({room.size(), piece_, static_cast<std::size_t>(failAfter_ - sent_)});
        std::fill_n(room.data(), n, 'x');
        sent_ += n;
        return Piece{Step::Bytes, n};
    }

private:
    std::uint64_t size_;
    std::size_t piece_;
    std::uint64_t failAfter_;
    bool throws_;
    std::uint64_t sent_ = 0;
};

// Not a multiple of the 70000-byte piece: fourteen full pieces make 980000, which leaves a short
// last one of 20003 when the room allows full pieces.
constexpr std::uint64_t kSize = 1'000'003;

TEST_F(WebServerTest, AStreamedBodyGoesOutWholeOrItsConnectionCloses) {
    server_.Get("/whole", [](const Request&, Response& response) {
        // A source is used up as it is read, since sent_ just grows, so the handler makes a new
        // one per request; this route is fetched twice.
        response.set_content_source(std::make_shared<CountedBody>(kSize, 70'000, kSize, false), "application/octet-stream");
    });
    server_.Get(R"(/fails/(\w+))", [](const Request& request, Response& response) {
        // The last part of the path picks the way to fail: "throws" makes Next throw, and any
        // other word makes it return Failed.
        response.set_content_source(std::make_shared<CountedBody>(kSize, 70'000, 300'000, request.matches[1] == "throws"),
                                    "application/octet-stream");
    });
    Serve();
    const auto whole = client_->Get("/whole");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, std::string(kSize, 'x'));
    EXPECT_EQ(whole->get_header_value("Content-Type"), "application/octet-stream");
    // A body that cannot be read to its end must not pass for a whole one.
    for (const char* path : {"/fails/returns", "/fails/throws"}) {
        // A client of its own for each path, so the broken connection is not the one client_ uses
        // afterwards.
        httplib::Client fresh("127.0.0.1", port_);
        fresh.set_read_timeout(std::chrono::seconds(10));
        const auto cut = fresh.Get(path);
        // The exchange itself must fail. An answer with a status, even with a shortened body,
        // would let the client take the part it got for the whole.
        EXPECT_FALSE(cut) << path;
    }
    // The server goes on serving.
    EXPECT_EQ(client_->Get("/whole")->body.size(), kSize);
}

}  // namespace
