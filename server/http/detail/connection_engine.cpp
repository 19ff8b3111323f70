#include "server/http/detail/connection_engine.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/log/log.h"
#include "server/http/detail/connection_admission.h"
#include "server/http/detail/connection_deadlines.h"
#include "server/http/detail/connection_stream.h"
#include "server/http/detail/file_sender.h"
#include "server/http/detail/request_reader.h"
#include "server/http/detail/tls_context.h"
#include "server/http/web_target.h"

namespace game_server::web::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Phase = ConnectionDeadlines::Phase;
using Outcome = ConnectionAdmission::Outcome;

// How often the loop looks for connections past their limits; the limits
// themselves are on the server's clock.
constexpr auto kSweepPeriod = std::chrono::milliseconds(20);
// After a failed accept (out of descriptors, say), try again after this.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr std::uint32_t kHeadLimit = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The most of a streamed body one connection holds at a time.
constexpr std::size_t kPieceBytes = 256 * 1024;
// The most one connection sends from a file in one turn of the loop before
// the others have theirs.
constexpr std::uint64_t kFileTurnBytes = 4 * 1024 * 1024;
// What a client whose handler ran out of time is told to wait before trying again.
constexpr const char* kRetryAfterSeconds = "5";

// What an exception caught on the loop says of itself.
std::string Reason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// A client's own address, the same whichever socket family it came in on.
std::string AddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// At most one line a second (on the server's clock) for something a flood
// repeats at its own pace; the lines left out are counted in the next one.
class LogThrottle {
public:
    void Warning(const std::string& line, platform::Ticks now) {
        if (logged_ && now >= *logged_ && now - *logged_ < platform::kTicksPerSecond) {
            ++quiet_;
            return;
        }
        platform::Log::Warning(quiet_ == 0 ? line : line + " (and " + std::to_string(quiet_) + " more since the last such line)");
        logged_ = now;
        quiet_ = 0;
    }

private:
    std::optional<platform::Ticks> logged_;
    std::size_t quiet_ = 0;
};

std::size_t HandlerThreads(const ConnectionLimits& limits) {
    if (limits.handlerThreads > 0) return limits.handlerThreads;
    // hardware_concurrency() may return 0 when the number is not known. The floor covers that: 0
    // or 2 gives 4 threads, 16 gives 16.
    return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

struct Connection {
    Connection(ConnectionDeadlines::Id i, tcp::socket s, TlsContext* tls, std::size_t maxBody)
        : id(i), socket(tls ? ConnectionStream(std::move(s), tls->Native()) : ConnectionStream(std::move(s))),
          reader(kHeadLimit, maxBody) {}

    ConnectionDeadlines::Id id;
    ConnectionStream socket;
    // The peer's address as the handlers see it, taken once when it connected.
    std::string remoteAddress;
    RequestReader reader;
    http::response<http::string_body> answer;
    // A streamed body: its source and what is left of it to send.
    std::shared_ptr<BodySource> source;
    std::uint64_t sourceLeft = 0;
    // A body that passes through memory goes in two pieces: one goes into
    // the socket while the handler pool reads the next into the other.
    struct ReadyPiece {
        int index;
        std::size_t size;
    };
    std::array<std::vector<char>, 2> pieces;
    std::uint64_t unread = 0;             // not yet asked of the source
    bool reading = false;                 // a piece is being read
    bool writing = false;                 // a piece is going out
    bool stalled = false;                 // the source sends nothing more
    std::optional<ReadyPiece> readAhead;  // read while the one before still went out
    // The part of the body's file that goes out with sendfile now.
    std::optional<BodySource::FileRegion> region;
    // True while a handler works on the request and its answer is still
    // wanted; the loop clears it when it answers for a late handler.
    bool awaitingHandler = false;
    bool headRequest = false;
    // Set by Close() and never taken back. A callback already queued at that moment sees it and
    // returns instead of using the closed socket.
    bool closed = false;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace

struct ConnectionEngine::Loop {
    Loop(const Router& r, const platform::Clock& c, ConnectionLimits l, std::size_t body,
         std::shared_ptr<TlsContext> t)
        : router(r), clock(c), limits(l), maxBody(body), tls(std::move(t)), handlers(HandlerThreads(l)), deadlines(l), admission(l) {}

    platform::Ticks Now() const { return clock.UtcNow(); }

    void Enter(ConnectionDeadlines::Id id, Phase phase, platform::Ticks now) {
        deadlines.Enter(id, phase, now);
        Publish();
    }
    // What Counts() reads from other threads.
    void Publish() {
        const ConnectionCounts& counts = deadlines.Counts();
        published[0] = counts.idle;
        published[1] = counts.receiving;
        published[2] = counts.handling;
        published[3] = counts.answering;
    }

    void Accept();
    void Admit(tcp::socket socket);
    void TurnAway(tcp::socket& socket, Outcome outcome, const std::string& address, platform::Ticks now);
    void Handshake(const ConnectionPtr& c);
    void WaitForRequest(const ConnectionPtr& c);
    void ReadHead(const ConnectionPtr& c);
    void ReadRequest(const ConnectionPtr& c);
    void ReadRequestOrThrow(const ConnectionPtr& c);
    void Handle(const ConnectionPtr& c, ReceivedRequest message);
    void Fault(const ConnectionPtr& c, const std::string& where, const std::exception_ptr& error);
    void Answer(const ConnectionPtr& c, Response response, unsigned version, bool keepAlive, bool head);
    void WriteHeadThenClose(const ConnectionPtr& c);
    void Refuse(const ConnectionPtr& c, http::status status);
    void AnswerForLateHandler(ConnectionDeadlines::Id id);
    void Write(const ConnectionPtr& c, bool keepAlive);
    void WriteStreamed(const ConnectionPtr& c, bool keepAlive);
    void SendBody(const ConnectionPtr& c, bool keepAlive);
    void SendFromFile(const ConnectionPtr& c, bool keepAlive);
    void SendPieces(const ConnectionPtr& c, bool keepAlive);
    void ReadPiece(const ConnectionPtr& c, int index, bool keepAlive);
    void PieceRead(const ConnectionPtr& c, int index, BodySource::Piece piece, bool keepAlive);
    void WritePiece(const ConnectionPtr& c, int index, std::size_t size, bool keepAlive);
    void Answered(const ConnectionPtr& c, bool keepAlive);
    void Close(ConnectionDeadlines::Id id);
    void CloseIdleBeyondLimits();
    void Sweep();
    void BeginStop();
    void FinishIfDone();

    const Router& router;
    const platform::Clock& clock;
    const ConnectionLimits limits;
    const std::size_t maxBody;
    // Set when every connection speaks TLS.
    const std::shared_ptr<TlsContext> tls;

    // Declared first, so it goes last: every socket and timer belongs to it.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer sweeper{io};
    asio::steady_timer acceptRetry{io};
    asio::thread_pool handlers;
    ConnectionDeadlines deadlines;
    ConnectionAdmission admission;
    LogThrottle turnedAwayLog;
    LogThrottle gaveWayLog;
    std::unordered_map<ConnectionDeadlines::Id, ConnectionPtr> open;
    ConnectionDeadlines::Id nextId = 1;
    std::uint16_t port = 0;
    // Each number is stored on its own, so a reader on another thread may catch a moving
    // connection in both its phases or in neither.
    std::array<std::atomic<std::size_t>, 4> published{};  // idle, receiving, handling, answering
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    // For the loop thread only. Stop() sets `stopRequested` at once from any thread; this follows
    // when BeginStop() runs.
    bool stopping = false;
    platform::Ticks stopSince = 0;
};

void ConnectionEngine::Loop::Accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        // An accept that succeeded just before BeginStop() closed the acceptor still arrives here
        // without an error, hence the test of `stopping`; its socket closes when it is destroyed.
        if (stopping || error == asio::error::operation_aborted) return;
        if (error) {
            acceptRetry.expires_after(kAcceptRetry);
            acceptRetry.async_wait([this](beast::error_code e) {
                if (!e && !stopping) Accept();
            });
            return;
        }
        Admit(std::move(socket));
        Accept();
    });
}

void ConnectionEngine::Loop::Admit(tcp::socket socket) {
    beast::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) return;  // gone before it was looked at; the socket closes here
    const std::string address = AddressText(remote.address());
    const platform::Ticks now = Now();
    const auto verdict = admission.Consider(address, now, deadlines);
    if (verdict.outcome != Outcome::Admit) return TurnAway(socket, verdict.outcome, address, now);
    for (const auto& gone : verdict.close) {
        if (gone.unfinished) {
            gaveWayLog.Warning("server: an unfinished request from " + gone.address + " (" +
                                   std::to_string(gone.addressConnections) +
                                   " connections) was closed to make room for a new connection",
                               now);
        }
        Close(gone.id);
    }
    socket.set_option(tcp::no_delay(true), error);
    auto c = std::make_shared<Connection>(nextId++, std::move(socket), tls.get(), maxBody);
    c->remoteAddress = remote.address().to_string();
    open.emplace(c->id, c);
    admission.Admit(c->id, address, now);
    if (tls) return Handshake(c);
    WaitForRequest(c);
}

// The handshake counts as receiving: a client that does not finish it is cut
// off by the request deadline like one that sends its request too slowly.
void ConnectionEngine::Loop::Handshake(const ConnectionPtr& c) {
    Enter(c->id, Phase::Receiving, Now());
    c->socket.AsyncHandshake([this, c](beast::error_code error) {
        if (c->closed) return;
        if (error) return Close(c->id);
        WaitForRequest(c);
    });
}

void ConnectionEngine::Loop::TurnAway(tcp::socket& socket, Outcome outcome, const std::string& address,
                                      platform::Ticks now) {
    std::string why;
    switch (outcome) {
        case Outcome::TooFast:
            why = "more than " + std::to_string(static_cast<long long>(limits.newConnectionsPerAddressPerSecond)) +
                  " new connections a second from " + address;
            break;
        case Outcome::TooManyFromAddress:
            why = std::to_string(limits.maxConnectionsPerAddress) + " connections are open from " + address;
            break;
        case Outcome::Reserved:
            why = "the places left are kept for addresses with fewer than " +
                  std::to_string(limits.reservedForAddressesBelow) + " connections; " + address + " has " +
                  std::to_string(admission.ConnectionsFrom(address));
            break;
        case Outcome::Full:
        case Outcome::Admit:
            why = std::to_string(limits.maxConnections) + " connections are open";
            break;
    }
    turnedAwayLog.Warning("server: connection turned away: " + why, now);
    beast::error_code ignored;
    socket.close(ignored);
}

void ConnectionEngine::Loop::WaitForRequest(const ConnectionPtr& c) {
    Enter(c->id, Phase::Idle, Now());
    CloseIdleBeyondLimits();
    if (c->closed) return;
    if (c->reader.Buffered()) return ReadHead(c);  // the next request is already in
    // A read rather than a wait for readiness: bytes may wait inside the TLS
    // layer where the socket shows none, and on plain TCP a read that finds
    // nothing yet waits without re-arming the socket's events each time.
    const auto room = c->reader.Room();
    c->socket.async_read_some(asio::buffer(room.data(), room.size()), [this, c](beast::error_code error, std::size_t n) {
        if (c->closed) return;
        if (error) return Close(c->id);
        c->reader.Received(n);
        ReadHead(c);
    });
}

void ConnectionEngine::Loop::ReadHead(const ConnectionPtr& c) {
    Enter(c->id, Phase::Receiving, Now());
    try {
        c->reader.Start();
    } catch (...) {
        return Fault(c, "a request could not be read", std::current_exception());
    }
    ReadRequest(c);
}

// What is in goes to the reader; then the head's answer (100 Continue), more
// bytes, the handler or a refusal, as the reader says.
void ConnectionEngine::Loop::ReadRequest(const ConnectionPtr& c) {
    try {
        ReadRequestOrThrow(c);
    } catch (...) {
        Fault(c, "a request could not be read", std::current_exception());
    }
}

void ConnectionEngine::Loop::ReadRequestOrThrow(const ConnectionPtr& c) {
    const auto progress = c->reader.Parse();
    switch (progress.step) {
    case RequestReader::Step::Refused:
        if (!progress.fault.empty()) {
            platform::Log::Error("server: a request could not be read (" + progress.fault + "); connection closed");
        }
        return Refuse(c, static_cast<http::status>(progress.status));
    case RequestReader::Step::Whole:
        return Handle(c, c->reader.Take());
    case RequestReader::Step::Head:
        if (c->reader.ExpectsContinue()) {
            asio::async_write(c->socket, asio::buffer(kContinue.data(), kContinue.size()),
                              [this, c](beast::error_code e, std::size_t) {
                                  if (c->closed) return;
                                  if (e) return Close(c->id);
                                  ReadRequest(c);
                              });
            return;
        }
        return ReadRequest(c);
    case RequestReader::Step::More:
        break;
    }
    const auto room = c->reader.Room();
    c->socket.async_read_some(asio::buffer(room.data(), room.size()), [this, c](beast::error_code error, std::size_t n) {
        if (c->closed) return;
        // The peer went away, before or within a request: nothing to answer.
        if (error) return Close(c->id);
        c->reader.Received(n);
        ReadRequest(c);
    });
}

void ConnectionEngine::Loop::Handle(const ConnectionPtr& c, ReceivedRequest message) {
    auto target = ParseTarget(message.target);
    if (!target) return Refuse(c, http::status::bad_request);
    Enter(c->id, Phase::Handling, Now());

    Request request;
    request.method = std::move(message.method);
    request.target = std::move(message.target);
    request.path = std::move(target->path);
    request.params = std::move(target->query);
    request.headers = std::move(message.headers);
    request.body = std::move(message.body);
    request.remoteAddress = c->remoteAddress;
    if (request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        request.params.merge(ParseQuery(request.body));
    }
    const unsigned version = message.version;
    const bool keepAlive = message.keepAlive;
    const bool head = message.head;
    if (router.AnswersOnEventThread(request)) {
        Response response = router.Answer(request);
        try {
            return Answer(c, std::move(response), version, keepAlive, head);
        } catch (...) {
            return Fault(c, "an answer could not be sent", std::current_exception());
        }
    }
    c->awaitingHandler = true;
    c->headRequest = head;
    asio::post(handlers, [this, c, request = std::move(request), version, keepAlive, head]() mutable {
        // An exception must not end a handler thread (and with it the process).
        Response response;
        try {
            response = router.Answer(request);
        } catch (...) {
            platform::Log::Error("server: " + request.method + " " + request.path + " failed: " +
                                 Reason(std::current_exception()));
            response = Response{};
            response.status = 500;
        }
        asio::post(io, [this, c, response = std::move(response), version, keepAlive, head]() mutable {
            // The loop has answered already: the handler was past its deadline.
            if (!c->awaitingHandler) return;
            c->awaitingHandler = false;
            try {
                Answer(c, std::move(response), version, keepAlive, head);
            } catch (...) {
                Fault(c, "an answer could not be sent", std::current_exception());
            }
        });
    });
}

// An exception on the loop ends its connection, never the loop.
void ConnectionEngine::Loop::Fault(const ConnectionPtr& c, const std::string& where, const std::exception_ptr& error) {
    platform::Log::Error("server: " + where + " (" + Reason(error) + "); connection closed");
    if (!c->closed) Close(c->id);
}

void ConnectionEngine::Loop::Answer(const ConnectionPtr& c, Response response, unsigned version, bool keepAlive,
                                    bool head) {
    // The connection may have been closed while the handler ran; its response is then dropped.
    if (c->closed) return;
    auto& answer = c->answer;
    answer = {};
    answer.version(version);
    const bool validStatus = response.status >= 100 && response.status <= 999;
    // A status that is not three digits cannot stand in a status line, so 0 goes out as 500. One
    // that is merely unknown, such as 299, is kept and gets the reason "Status 299".
    answer.result(validStatus ? static_cast<unsigned>(response.status) : 500u);
    if (answer.reason() == "<unknown-status>") answer.reason("Status " + std::to_string(answer.result_int()));
    for (const auto& [name, value] : response.headers) {
        // The framing is the loop's to set.
        if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
            beast::iequals(name, "Connection")) {
            continue;
        }
        // insert() keeps headers of the same name side by side where set() would replace them, so
        // two Set-Cookie headers both go out.
        answer.insert(name, value);
    }
    // A stop overrules the client's wish to keep the connection, and the header then says so.
    const bool keep = keepAlive && !stopping;
    if (response.bodySource && !response.cutAfterHead) {
        answer.keep_alive(keep);
        answer.content_length(response.bodySource->Size());
        // A HEAD answer names the full size, but with 0 left ReadPiece() ends right after the
        // head.
        c->sourceLeft = head ? 0 : response.bodySource->Size();
        if (!head) c->source = std::move(response.bodySource);
        return WriteStreamed(c, keep);
    }
    answer.body() = std::move(response.body);
    answer.keep_alive(keep);
    // Takes Content-Length from the body, so it must run before a HEAD answer's body is emptied: a
    // page of 1200 bytes still reports 1200.
    answer.prepare_payload();
    if (head) answer.body().clear();
    if (response.cutAfterHead) return WriteHeadThenClose(c);
    Write(c, keep);
}

// The head has announced the body's length, and the connection closes without sending the body.
// The write's result makes no difference, since both outcomes end in Close().
void ConnectionEngine::Loop::WriteHeadThenClose(const ConnectionPtr& c) {
    Enter(c->id, Phase::Answering, Now());
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(c->answer);
    http::async_write_header(c->socket, *serializer, [this, c, serializer](beast::error_code, std::size_t) {
        if (!c->closed) Close(c->id);
    });
}

void ConnectionEngine::Loop::Refuse(const ConnectionPtr& c, http::status status) {
    auto& answer = c->answer;
    answer = {};
    answer.version(11);
    answer.result(status);
    answer.set(http::field::content_type, "text/plain");
    answer.body() = std::string(answer.reason().data(), answer.reason().size());
    answer.keep_alive(false);
    answer.prepare_payload();
    Write(c, false);
}

// 503 in the handler's place (a stalled database, say), so the client hears
// within the deadline; the connection closes after it, so nothing the handler
// still returns can be mistaken for a later request's answer.
void ConnectionEngine::Loop::AnswerForLateHandler(ConnectionDeadlines::Id id) {
    const auto found = open.find(id);
    if (found == open.end()) return;
    const ConnectionPtr c = found->second;
    if (!c->awaitingHandler) return;
    c->awaitingHandler = false;
    platform::Log::Warning("server: a handler did not finish by its deadline; answered 503");
    auto& answer = c->answer;
    answer = {};
    answer.version(11);
    answer.result(http::status::service_unavailable);
    answer.set(http::field::retry_after, kRetryAfterSeconds);
    answer.set(http::field::content_type, "text/plain");
    answer.body() = "Service Unavailable";
    answer.keep_alive(false);
    answer.prepare_payload();
    if (c->headRequest) answer.body().clear();
    Write(c, false);
}

void ConnectionEngine::Loop::Write(const ConnectionPtr& c, bool keepAlive) {
    // The message is sent from `c->answer` itself, which must not change until the callback runs.
    Enter(c->id, Phase::Answering, Now());
    http::async_write(c->socket, c->answer, [this, c, keepAlive](beast::error_code error, std::size_t) {
        if (c->closed) return;
        if (error) return Close(c->id);
        Answered(c, keepAlive);
    });
}

void ConnectionEngine::Loop::Answered(const ConnectionPtr& c, bool keepAlive) {
    // Tests `stopping` again, since a stop may have begun after Answer() chose to keep the
    // connection.
    if (!keepAlive || stopping) return Close(c->id);
    c->answer = {};
    WaitForRequest(c);
}

// The head, then the body.
void ConnectionEngine::Loop::WriteStreamed(const ConnectionPtr& c, bool keepAlive) {
    Enter(c->id, Phase::Answering, Now());
    if (!c->socket.Tls() && c->sourceLeft > 0) c->region = c->source->TakeFileRegion(c->sourceLeft);
    if (c->region) {
        // The head marked as having more to come (MSG_MORE): the kernel sends
        // it with the file's first bytes rather than in a segment of its own.
        std::ostringstream text;
        text << c->answer.base();
        auto head = std::make_shared<std::string>(std::move(text).str());
        const ssize_t sent = ::send(c->socket.Tcp().native_handle(), head->data(), head->size(),
                                    MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(head->size())) return SendBody(c, keepAlive);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Close(c->id);
        const auto done = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
        asio::async_write(c->socket, asio::buffer(head->data() + done, head->size() - done),
                          [this, c, head, keepAlive](beast::error_code error, std::size_t) {
                              if (c->closed) return;
                              if (error) return Close(c->id);
                              SendBody(c, keepAlive);
                          });
        return;
    }
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(c->answer);
    http::async_write_header(c->socket, *serializer,
                             [this, c, serializer, keepAlive](beast::error_code error, std::size_t) {
                                 if (c->closed) return;
                                 if (error) return Close(c->id);
                                 SendBody(c, keepAlive);
                             });
}

// On plain TCP a body that is a file goes from the page cache into the
// socket (sendfile); any other body (and every body over TLS, which must
// pass through the cipher) one piece at a time, each read on the handler
// pool, so the disk never holds up this thread.
void ConnectionEngine::Loop::SendBody(const ConnectionPtr& c, bool keepAlive) {
    if (c->sourceLeft == 0) {
        c->source.reset();
        c->pieces = {};
        return Answered(c, keepAlive);
    }
    if (!c->socket.Tls()) {
        if (!c->region) c->region = c->source->TakeFileRegion(c->sourceLeft);
        if (c->region && (c->region->count == 0 || c->region->count > c->sourceLeft)) {
            platform::Log::Warning("server: an answer's body could not be read; connection closed");
            return Close(c->id);
        }
        if (c->region) return SendFromFile(c, keepAlive);
    }
    SendPieces(c, keepAlive);
}

void ConnectionEngine::Loop::SendFromFile(const ConnectionPtr& c, bool keepAlive) {
    auto& socket = c->socket.Tcp();
    if (!socket.native_non_blocking()) {
        beast::error_code error;
        socket.native_non_blocking(true, error);
        if (error) return Close(c->id);
    }
    const auto result = SendFileRegion(socket.native_handle(), *c->region, kFileTurnBytes);
    c->sourceLeft -= result.sent;
    switch (result.step) {
        case FileSendResult::Step::Sent:
            if (c->region->count == 0) {
                c->region.reset();
                return SendBody(c, keepAlive);
            }
            // Its turn is over: the other connections have theirs first.
            asio::post(io, [this, c, keepAlive] {
                if (!c->closed) SendFromFile(c, keepAlive);
            });
            return;
        case FileSendResult::Step::WouldBlock:
            // The answer's deadline ends a client that takes nothing more.
            socket.async_wait(tcp::socket::wait_write, [this, c, keepAlive](beast::error_code e) {
                if (c->closed) return;
                if (e) return Close(c->id);
                SendFromFile(c, keepAlive);
            });
            return;
        case FileSendResult::Step::Short:
        case FileSendResult::Step::Failed:
            // The client was promised more bytes than there are: only closing tells it.
            platform::Log::Warning("server: an answer's body could not be read; connection closed");
            return Close(c->id);
        case FileSendResult::Step::PeerGone:
            break;
    }
    Close(c->id);
}

// The rest of the body through memory, the next piece read while the one
// before goes out: reading and sending overlap, and one read at a time.
void ConnectionEngine::Loop::SendPieces(const ConnectionPtr& c, bool keepAlive) {
    c->unread = c->sourceLeft;
    c->stalled = false;
    c->readAhead.reset();
    ReadPiece(c, 0, keepAlive);
}

void ConnectionEngine::Loop::ReadPiece(const ConnectionPtr& c, int index, bool keepAlive) {
    auto& buffer = c->pieces[static_cast<std::size_t>(index)];
    if (buffer.empty()) buffer.resize(kPieceBytes);
    const auto room = std::span(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(c->unread, buffer.size())));
    c->reading = true;
    asio::post(handlers, [this, c, room, index, keepAlive] {
        BodySource::Piece piece;
        try {
            piece = c->source->Next(room);
        } catch (...) {
            piece = BodySource::Piece{};
        }
        asio::post(io, [this, c, index, piece, keepAlive] { PieceRead(c, index, piece, keepAlive); });
    });
}

void ConnectionEngine::Loop::PieceRead(const ConnectionPtr& c, int index, BodySource::Piece piece, bool keepAlive) {
    if (c->closed) return;
    c->reading = false;
    // Stalled: nothing is written any more; the answer's deadline (or the
    // client) ends the connection.
    if (piece.step == BodySource::Step::Stall) {
        c->stalled = true;
        return;
    }
    if (piece.step != BodySource::Step::Bytes || piece.size == 0 || piece.size > c->unread) {
        // The client was promised more bytes than there are: only closing tells it.
        platform::Log::Warning("server: an answer's body could not be read; connection closed");
        return Close(c->id);
    }
    c->unread -= piece.size;
    if (c->writing) {
        c->readAhead = Connection::ReadyPiece{index, piece.size};
        return;
    }
    WritePiece(c, index, piece.size, keepAlive);
}

void ConnectionEngine::Loop::WritePiece(const ConnectionPtr& c, int index, std::size_t size, bool keepAlive) {
    c->writing = true;
    if (c->unread > 0) ReadPiece(c, 1 - index, keepAlive);
    asio::async_write(c->socket, asio::buffer(c->pieces[static_cast<std::size_t>(index)].data(), size),
                      [this, c, size, keepAlive](beast::error_code error, std::size_t) {
                          if (c->closed) return;
                          if (error) return Close(c->id);
                          c->writing = false;
                          c->sourceLeft -= size;
                          if (c->readAhead) {
                              const auto next = *c->readAhead;
                              c->readAhead.reset();
                              return WritePiece(c, next.index, next.size, keepAlive);
                          }
                          // The next piece goes out once it is read; after a stall, none.
                          if (c->reading || c->stalled) return;
                          SendBody(c, keepAlive);
                      });
}

void ConnectionEngine::Loop::Close(ConnectionDeadlines::Id id) {
    deadlines.Forget(id);
    admission.Forget(id);
    Publish();
    const auto found = open.find(id);
    if (found == open.end()) return;
    const ConnectionPtr c = found->second;
    open.erase(found);
    c->closed = true;
    beast::error_code ignored;
    c->socket.Tcp().shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.Tcp().close(ignored);
    FinishIfDone();
}

void ConnectionEngine::Loop::CloseIdleBeyondLimits() {
    while (const auto idle = deadlines.IdleToClose(false)) Close(*idle);
}

void ConnectionEngine::Loop::Sweep() {
    const platform::Ticks now = Now();
    for (const auto id : deadlines.Overdue(now)) {
        const auto phase = deadlines.PhaseOf(id);
        if (phase == Phase::Receiving) platform::Log::Warning("server: a request was not in by its deadline; connection closed");
        if (phase == Phase::Answering) platform::Log::Warning("server: an answer was not taken by its deadline; connection closed");
        Close(id);
    }
    for (const auto id : deadlines.HandlingOverdue(now)) AnswerForLateHandler(id);
    admission.Prune(now);
    // A handler that never returns must not keep a stop waiting for ever.
    if (stopping && now - stopSince > platform::SecondsToTicks(limits.requestDeadlineSeconds)) {
        std::vector<ConnectionDeadlines::Id> all;
        for (const auto& [id, c] : open) all.push_back(id);
        for (const auto id : all) Close(id);
    }
    if (stopping && open.empty()) return FinishIfDone();
    sweeper.expires_after(kSweepPeriod);
    sweeper.async_wait([this](beast::error_code error) {
        if (!error) Sweep();
    });
}

void ConnectionEngine::Loop::BeginStop() {
    if (stopping) return;
    // Set before any Close() below, because FinishIfDone() does nothing until it is true.
    stopping = true;
    stopSince = Now();
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    // Only a connection whose request is in (its handler runs, or its answer
    // goes out) is worth waiting for.
    std::vector<ConnectionDeadlines::Id> waiting;
    for (const auto& [id, c] : open) {
        const auto phase = deadlines.PhaseOf(id);
        if (!phase || *phase == Phase::Idle || *phase == Phase::Receiving) waiting.push_back(id);
    }
    for (const auto id : waiting) Close(id);
    FinishIfDone();
}

void ConnectionEngine::Loop::FinishIfDone() {
    // Close() calls this each time, so the last connection to go ends the loop. io.stop() makes
    // run() return even with callbacks still queued, and those do not run.
    if (!stopping || !open.empty()) return;
    sweeper.cancel();
    io.stop();
}

ConnectionEngine::ConnectionEngine(const Router& router, const platform::Clock& clock, ConnectionLimits limits,
                                   std::size_t maxBody, std::shared_ptr<TlsContext> tls)
    : loop_(std::make_unique<Loop>(router, clock, limits, maxBody, std::move(tls))) {}

ConnectionEngine::~ConnectionEngine() {
    // This only asks for the stop and does not wait for the loop, so Run() must have returned
    // before the engine is destroyed.
    Stop();
    // Handlers still running post their answers into a loop that no longer runs.
    loop_->handlers.join();
}

std::error_code ConnectionEngine::Bind(const std::string& host, std::uint16_t port) {
    auto& l = *loop_;
    beast::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error) return error;
    const tcp::endpoint endpoint(address, port);
    l.acceptor.open(endpoint.protocol(), error);
    if (!error) l.acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) l.acceptor.bind(endpoint, error);
    if (!error) l.acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        beast::error_code ignored;
        l.acceptor.close(ignored);
        return error;
    }
    l.port = l.acceptor.local_endpoint(error).port();
    return error;
}

std::uint16_t ConnectionEngine::Port() const { return loop_->port; }

void ConnectionEngine::Run() {
    auto& l = *loop_;
    if (l.stopRequested) return;
    l.running = true;
    asio::post(l.io, [&l] {
        l.Accept();
        l.Sweep();
    });
    // Files go out with sendfile, which may raise SIGPIPE on this thread.
    const SigpipeHeldBack pipeHeldBack;
    // A fault that escapes a connection's own guard ends that piece of work
    // only: the loop goes on for every other connection (the one it came
    // from is closed by its deadline).
    while (true) {
        try {
            l.io.run();
            break;
        } catch (...) {
            platform::Log::Error("server: fault on the event loop (" + Reason(std::current_exception()) + "); serving on");
        }
    }
    l.running = false;
}

bool ConnectionEngine::Running() const { return loop_->running; }

ConnectionCounts ConnectionEngine::Counts() const {
    const auto& l = *loop_;
    return ConnectionCounts{l.published[0], l.published[1], l.published[2], l.published[3]};
}

void ConnectionEngine::Stop() {
    auto& l = *loop_;
    // Only the first call posts. If it comes before io.run() has begun, the task waits in the
    // queue and is found there; a Run() called later returns at once.
    if (l.stopRequested.exchange(true)) return;
    asio::post(l.io, [&l] { l.BeginStop(); });
}

}  // namespace game_server::web::detail
