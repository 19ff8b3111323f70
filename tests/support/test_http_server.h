#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// One request as it arrived on the wire.
struct ReceivedRequest {
    std::string method;
    std::string path;   // the target before "?"
    std::string query;  // the target after "?", without it; empty when none
    std::vector<std::pair<std::string, std::string>> headers;  // in wire order, names as sent
    std::string body;   // decoded when it came chunked

    // The first field named `name` (any case), or nullptr.
    const std::string* Header(std::string_view name) const;
    std::vector<std::string> HeaderNames() const;
};

// What the server does with a request.
struct TestResponse {
    enum class Kind {
        Answer,  // send status, headers and body (after `delay`)
        Hold,    // answer nothing until ReleaseHeld() (then answer as above), Stop() (then close)
                 // or the client hanging up (counted as abandoned)
        Close,   // close the connection without any answer
    };

    // A hostile answer instead of the scripted one (for Kind::Answer).
    enum class Fault {
        None,
        Garbage,      // bytes that are not HTTP, then close
        Truncated,    // status and headers of the whole answer, half its body, then close
        Reset,        // the connection reset (RST) without an answer
        NeverAnswer,  // nothing at all until the client gives up or Stop() (ReleaseHeld does not end it)
        Drip,         // the whole answer, one byte per `dripInterval`
        Huge,         // status with a body of `hugeBytes` bytes
        RandomStatus, // a status from 300 to 999 drawn from `faultSeed` and the request's number
        Stall,        // status and headers of the whole answer, `stallAfterBytes` of its body, then
                      // nothing until the client gives up or Stop() (counted as held, then abandoned)
        CloseDelimited, // an HTTP/1.0 answer without a length: status, headers, half the body, close
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    Kind kind = Kind::Answer;
    // Closes the connection once the answer is sent; with a Content-Length
    // header above the body's size the client sees the transfer cut.
    bool closeAfterSend = false;
    Fault fault = Fault::None;
    std::uint32_t faultSeed = 0;
    std::chrono::milliseconds dripInterval{20};
    std::size_t hugeBytes = std::size_t{16} << 20;
    std::size_t stallAfterBytes = 10;

    static TestResponse Text(int status, std::string body,
                             std::vector<std::pair<std::string, std::string>> headers = {});
    static TestResponse Held();  // answered 200 with an empty body when released
    static TestResponse Held(TestResponse onRelease);
    static TestResponse CloseWithoutAnswer();
    // `fault` on a 200 answer with a short body.
    static TestResponse Faulty(Fault fault, std::uint32_t seed = 0);
};

// A scriptable HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests.
//
// Each path (and method) is scripted with a fixed response or a handler
// function; unscripted paths answer 404. Every request is recorded as it came
// on the wire. Connections are kept alive unless the client asks otherwise;
// each connection is served by a thread of its own. Stop() (or destruction)
// is quick even while requests are held or delayed.
class TestHttpServer {
public:
    using Handler = std::function<TestResponse(const ReceivedRequest&)>;

    TestHttpServer();  // listening once constructed
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string BaseUrl() const;                            // "http://127.0.0.1:<port>"
    std::string Url(std::string_view pathAndQuery) const;   // BaseUrl() + pathAndQuery

    // Scripts `method` ("*" for any) on `path`; a later script replaces an earlier one.
    void On(std::string method, std::string path, Handler handler);
    void Respond(std::string method, std::string path, TestResponse response);

    std::vector<ReceivedRequest> Received() const;
    std::size_t ReceivedCount() const;
    // Waits (in real time, bounded) until `count` requests have arrived.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // Requests held right now: arrived, not yet released, and their client still there.
    std::size_t HeldCount() const;
    bool WaitForHeld(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Answers every request held so far with its scripted answer.
    void ReleaseHeld();

    // Held requests whose client closed the connection before they were
    // released: how a test sees that a transfer was really aborted.
    std::size_t AbandonedCount() const;
    bool WaitForAbandoned(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // Connections accepted so far (kept-alive connections count once).
    std::size_t ConnectionCount() const;

    void Stop();

private:
    struct Connection {
        int fd;
        std::thread thread;
    };
    // Wakes every request held in one release generation: ReleaseHeld closes
    // the write end, which every waiter polls as a hang-up.
    class ReleaseSignal {
    public:
        ReleaseSignal();
        ~ReleaseSignal();
        ReleaseSignal(const ReleaseSignal&) = delete;
        ReleaseSignal& operator=(const ReleaseSignal&) = delete;
        int ReadFd() const { return fds_[0]; }
        void Fire();

    private:
        int fds_[2] = {-1, -1};
    };
    enum class HeldEnd { Released, Stopped, ClientGone };

    void acceptLoop();
    void serve(int fd);
    bool readMore(int fd, std::string& buffer) const;
    Handler findHandler(const std::string& method, const std::string& path) const;
    // Waits until `until` or Stop; false when stopped.
    bool waitDelay(std::chrono::milliseconds delay);
    // Waits until ReleaseHeld, Stop or the client on `fd` hanging up.
    HeldEnd waitHeld(int fd);
    // Sends the response's fault; false when the connection is to be closed.
    bool sendFault(int fd, const TestResponse& response, bool closeAfter);

    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<ReceivedRequest> received_;
    std::vector<Connection> connections_;
    std::size_t held_ = 0;
    std::size_t abandoned_ = 0;
    std::shared_ptr<ReleaseSignal> releaseSignal_;
    bool stopping_ = false;
    bool stopped_ = false;
};

}  // namespace testing_support
