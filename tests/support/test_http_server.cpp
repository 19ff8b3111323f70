/*
 * Runs a real HTTP/1.1 listener on the loopback address so tests can script answers and inspect
 * what a client sent. One thread accepts connections and starts a thread per connection, which
 * loops through reading a request, recording it, asking the matching handler and then sending,
 * holding, delaying or breaking the answer. Scripts, records and counters are shared under mutex_,
 * and changed_ is notified when a request is recorded, when the held or abandoned counts change,
 * and on Stop. Blocking waits also poll a stop pipe, so Stop can wake and join the threads before
 * it closes their descriptors.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace testing_support {
namespace {

// Checked only while the blank line ending the headers is still missing, so the buffer can pass
// 65536 bytes by one read of up to 16384 before the connection is dropped.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Folds ASCII letters only, so header matching doesn't depend on the process locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    // The sizes must match first, because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Strips spaces and tabs from both ends of a header value: "\t 42 " has first = 2 and last = 3,
// giving the two characters "42". A blank value becomes an empty view. The result points into
// text, so the caller must copy it before that buffer changes.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string_view Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// These statuses end at the blank line. Body bytes sent after them would be read by a kept-alive
// client as the start of the next answer.
bool HasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into a false return instead of a SIGPIPE that would end the test process. It can
// block while the client reads nothing, until Stop shuts the socket down.
bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Builds the full wire text of an answer. A scripted Content-Length is kept even when it disagrees
// with the body, which lets a test announce more bytes than it sends; otherwise the real size is
// added, so a kept-alive client knows where the answer ends.
std::string Serialize(const TestResponse& response, bool closeAfter) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(Reason(response.status)) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
        if (SameName(name, "Content-Length")) hasLength = true;
    }
    const bool noBody = HasNoBody(response.status);
    if (!hasLength && !noBody) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (closeAfter) out += "Connection: close\r\n";
    out += "\r\n";
    if (!noBody) out += response.body;
    return out;
}

}  // namespace

// The pointer leads into headers and is valid only while that vector is unchanged.
const std::string* ReceivedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) return &value;
    }
    return nullptr;
}

// Keeps wire order, spelling and duplicates, so a test can check exactly what the client sent.
std::vector<std::string> ReceivedRequest::HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

TestResponse TestResponse::Text(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    TestResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

TestResponse TestResponse::Held() { return Held(TestResponse{}); }

// Only the kind is overwritten; the rest is kept for the release, so Held(Text(503, "busy")) waits
// and then answers 503 with that body.
TestResponse TestResponse::Held(TestResponse onRelease) {
    onRelease.kind = Kind::Hold;
    return onRelease;
}

TestResponse TestResponse::CloseWithoutAnswer() {
    TestResponse response;
    response.kind = Kind::Close;
    return response;
}

TestHttpServer::ReleaseSignal::ReleaseSignal() {
    // O_CLOEXEC matters here: a child process that inherited the write end would keep the pipe
    // open, and closing it in Fire would then wake nobody.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
}

TestHttpServer::ReleaseSignal::~ReleaseSignal() {
    Fire();
    ::close(fds_[0]);
}

// Closing the write end makes the read end report a hang-up to every poller at once, and it stays
// that way for late ones. The -1 makes a second call harmless, which the destructor relies on
// after ReleaseHeld has already fired.
void TestHttpServer::ReleaseSignal::Fire() {
    if (fds_[1] < 0) return;
    ::close(fds_[1]);
    fds_[1] = -1;
}

TestHttpServer::TestHttpServer() : releaseSignal_(std::make_shared<ReleaseSignal>()) {
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers in parallel tests don't collide;
    // getsockname then reads back the choice for port_.
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 512) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listening socket and the stop pipe straight away.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The stop pipe may be closed only after Stop has joined the threads that poll it.
TestHttpServer::~TestHttpServer() {
    Stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string TestHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestHttpServer::Url(std::string_view pathAndQuery) const { return BaseUrl() + std::string(pathAndQuery); }

void TestHttpServer::On(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestHttpServer::Respond(std::string method, std::string path, TestResponse response) {
    // The lambda owns a copy of the response and hands out a new copy per request, so one script
    // can answer repeatedly.
    On(std::move(method), std::move(path), [response](const ReceivedRequest&) { return response; });
}

std::vector<ReceivedRequest> TestHttpServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t TestHttpServer::ReceivedCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

bool TestHttpServer::WaitForReceived(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Returns true at once when the count has already been reached, and false if it is still short
    // when the limit runs out. The count covers the server's whole life, not just arrivals since
    // this call.
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

std::size_t TestHttpServer::HeldCount() const {
    std::lock_guard lock(mutex_);
    return held_;
}

bool TestHttpServer::WaitForHeld(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
}

// Swaps in a new signal under the lock and fires the old one. Requests held before the swap wake
// up, while later ones wait on the new signal and need another call. Waiters share ownership of
// the old signal, so its read end stays open until the last of them has left poll.
void TestHttpServer::ReleaseHeld() {
    auto fresh = std::make_shared<ReleaseSignal>();
    std::shared_ptr<ReleaseSignal> fired;
    {
        std::lock_guard lock(mutex_);
        fired = std::exchange(releaseSignal_, std::move(fresh));
    }
    fired->Fire();
}

std::size_t TestHttpServer::AbandonedCount() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

bool TestHttpServer::WaitForAbandoned(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return abandoned_ >= count; });
}

std::size_t TestHttpServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// Shuts down in a fixed order: set the flag, wake the waiters, join the accept thread, then end
// and join the connection threads. A later call returns early once stopped_ is set. The connection
// list is emptied, so ConnectionCount is 0 afterwards.
void TestHttpServer::Stop() {
    std::vector<Connection> connections;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopping_ = true;
    }
    // Wakes threads sleeping in waitDelay, which watch the condition variable rather than the
    // pipe.
    changed_.notify_all();
    const char byte = 1;
    // The byte is never read, so the pipe stays readable and wakes every present and future
    // poller, not just the first.
    [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &byte, 1);
    // Joined before the list is taken, so no connection can be added after the swap. mutex_ must
    // not be held here, because the accept thread may need it to finish.
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
        stopped_ = true;
    }
    // Breaks threads out of a send blocked on a client that isn't reading, which the stop pipe
    // cannot reach. All sockets are shut down before the first join, so the threads wind down
    // together.
    for (auto& connection : connections) ::shutdown(connection.fd, SHUT_RDWR);
    for (auto& connection : connections) {
        // Each descriptor is closed only after its thread has ended, so its number cannot be
        // reused while that thread still works with it.
        if (connection.thread.joinable()) connection.thread.join();
        ::close(connection.fd);
    }
    ::close(listenFd_);
    listenFd_ = -1;
}

void TestHttpServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked before new connections, so a steady stream of clients cannot delay it.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Sends small writes without waiting to merge them, which the byte-by-byte Drip fault
        // needs to keep its pace.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Checking stopping_ and storing the connection happen under one lock. An accepted socket
        // is therefore either closed here or left in the list for Stop.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back({fd, std::thread([this, fd] { serve(fd); })});
    }
}

// Blocks until at least one byte has been appended to buffer, then returns true. False means end
// of stream, an error or Stop, and the caller gives up on the connection. Polling the stop pipe as
// well is what lets Stop end idle kept-alive connections.
bool TestHttpServer::readMore(int fd, std::string& buffer) const {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        char chunk[16 * 1024];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

TestResponse TestResponse::Faulty(Fault fault, std::uint32_t seed) {
    TestResponse response = Text(200, "an answer that should never be believed");
    response.fault = fault;
    response.faultSeed = seed;
    return response;
}

// Carries out one fault and tells serve whether the connection can take another request. Only
// Drip, Huge and RandomStatus can return true, since they send a complete answer; the others leave
// the stream broken or unfinished.
bool TestHttpServer::sendFault(int fd, const TestResponse& response, bool closeAfter) {
    using Fault = TestResponse::Fault;
    // The current request is already recorded, so the first one counts as 1: seed 6 gives 6 ^ 1 =
    // 7, and the second request gives 6 ^ 2 = 4. Requests thus draw differently, yet a run with
    // the same seed and order repeats.
    std::mt19937 random(response.faultSeed ^ static_cast<std::uint32_t>(ReceivedCount()));
    switch (response.fault) {
    case Fault::None:
        break;
    case Fault::Garbage: {
        std::string bytes = "\x01\xfe";  // never the start of a status line
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 0; i < 512; ++i) bytes += static_cast<char>(byte(random));
        SendAll(fd, bytes);
        return false;
    }
    case Fault::Truncated: {
        TestResponse whole = response;
        whole.fault = Fault::None;
        const std::string wire = Serialize(whole, closeAfter);
        // Cuts half the body plus one byte. For a 39-byte body that is 19 + 1 = 20 bytes, leaving
        // 19; for an empty body the extra byte removes the end of the header block, so the answer
        // is still incomplete.
        SendAll(fd, std::string_view(wire).substr(0, wire.size() - whole.body.size() / 2 - 1));
        return false;
    }
    case Fault::Reset: {
        // SO_LINGER of zero makes the last close of the socket a reset. The
        // descriptor stays open (Stop closes it) as a fresh, unconnected socket.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        // dup2 closes the connected socket in place, which triggers the reset now, while the
        // number stays taken so no newly accepted connection can receive it before Stop closes it.
        const int spare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (spare >= 0) {
            ::dup2(spare, fd);
            ::close(spare);
        }
        return false;
    }
    case Fault::NeverAnswer:
        // A release only starts another wait on the new signal; the loop ends when the client
        // leaves or the server stops.
        while (waitHeld(fd) == HeldEnd::Released) {
        }
        return false;
    case Fault::Drip: {
        TestResponse whole = response;
        whole.fault = Fault::None;
        const std::string wire = Serialize(whole, closeAfter);
        for (const char c : wire) {
            // The pause follows each byte, and a Stop during it abandons the rest of the answer.
            if (!SendAll(fd, std::string_view(&c, 1)) || !waitDelay(response.dripInterval)) return false;
        }
        return !closeAfter;
    }
    case Fault::Huge: {
        TestResponse head = response;
        head.fault = Fault::None;
        head.body.clear();
        // The length is given explicitly because the body was cleared; otherwise Serialize would
        // announce 0. The body then goes out from one reused block: the default 16777216 bytes
        // take 256 rounds of 65536, without being held in memory.
        head.headers.emplace_back("Content-Length", std::to_string(response.hugeBytes));
        if (!SendAll(fd, Serialize(head, closeAfter))) return false;
        const std::string chunk(64 * 1024, 'x');
        for (std::size_t left = response.hugeBytes; left > 0;) {
            const std::size_t now = std::min(left, chunk.size());
            if (!SendAll(fd, std::string_view(chunk).substr(0, now))) return false;
            left -= now;
        }
        return !closeAfter;
    }
    case Fault::Stall: {
        TestResponse whole = response;
        whole.fault = Fault::None;
        const std::string wire = Serialize(whole, closeAfter);
        // Finds where the body starts by subtracting its size from the whole, or nothing for
        // statuses sent without a body. With a 39-byte body and stallAfterBytes at 10, the headers
        // and 10 bytes go out; the min below caps larger settings at the full body.
        const std::size_t head = wire.size() - (HasNoBody(whole.status) ? 0 : whole.body.size());
        if (!SendAll(fd, std::string_view(wire).substr(0, head + std::min(response.stallAfterBytes, wire.size() - head))))
            return false;
        while (waitHeld(fd) == HeldEnd::Released) {
        }
        return false;
    }
    case Fault::CloseDelimited: {
        // Written by hand because Serialize would add a Content-Length. Without one, the client
        // can tell the end only by the close, so half a body looks like a complete answer.
        std::string wire = "HTTP/1.0 " + std::to_string(response.status) + " " +
                           std::string(Reason(response.status)) + "\r\n";
        for (const auto& [name, value] : response.headers) wire += name + ": " + value + "\r\n";
        wire += "\r\n";
        wire += response.body.substr(0, response.body.size() / 2);
        SendAll(fd, wire);
        return false;
    }
    case Fault::RandomStatus: {
        TestResponse drawn = response;
        drawn.fault = Fault::None;
        // A draw of 304 goes out without a body, because Serialize applies the usual status rules.
        drawn.status = std::uniform_int_distribution<int>(300, 999)(random);
        return SendAll(fd, Serialize(drawn, closeAfter)) && !closeAfter;
    }
    }
    return false;
}

// An exact method wins over "*" on the same path. The path is compared whole and without the
// query. The handler is returned as a copy, so a test can replace the script while the old one is
// running; an empty handler leads to the 404.
TestHttpServer::Handler TestHttpServer::findHandler(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (auto it = handlers_.find({method, path}); it != handlers_.end()) return it->second;
    if (auto it = handlers_.find({"*", path}); it != handlers_.end()) return it->second;
    return nullptr;
}

bool TestHttpServer::waitDelay(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // Other events notify changed_ too, so the predicate sends the thread back to sleep for the
    // remaining time unless the server is stopping.
    changed_.wait_for(lock, delay, [&] { return stopping_; });
    return !stopping_;
}

TestHttpServer::HeldEnd TestHttpServer::waitHeld(int fd) {
    std::shared_ptr<ReleaseSignal> signal;
    {
        std::lock_guard lock(mutex_);
        // Taking the signal and raising held_ under one lock means that a test which sees this
        // request through WaitForHeld can be sure the next ReleaseHeld reaches it.
        signal = releaseSignal_;
        ++held_;
    }
    changed_.notify_all();
    // Block on the client, this generation's release and the stop pipe at
    // once: a held request costs nothing until one of them moves.
    HeldEnd end = HeldEnd::Stopped;
    for (;;) {
        // POLLRDHUP reports the client closing its side, whereas POLLIN would also fire on further
        // request bytes and end the hold early.
        pollfd fds[3] = {{fd, POLLRDHUP, 0}, {signal->ReadFd(), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The order sets priority: Stop beats a release, and a release beats a hang-up, so a
        // client that leaves just as it is released isn't counted as abandoned.
        if (fds[2].revents != 0) break;
        if (fds[1].revents != 0) {
            end = HeldEnd::Released;
            break;
        }
        if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            end = HeldEnd::ClientGone;
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        --held_;
        if (end == HeldEnd::ClientGone) ++abandoned_;
        // Stop may have begun after poll returned, and then even a released request must not be
        // answered.
        if (stopping_) end = HeldEnd::Stopped;
    }
    changed_.notify_all();
    return end;
}

// Handles requests one after another on a single connection. Bytes beyond the current request stay
// in buffer for the next round, so pipelined requests work. Exits shut the socket down but don't
// close it, because the descriptor belongs to connections_ until Stop.
void TestHttpServer::serve(int fd) {
    std::string buffer;
    for (;;) {
        // Header block.
        std::size_t headerEnd;
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHeaderBytes || !readMore(fd, buffer)) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
        }
        ReceivedRequest request;
        std::string_view head(buffer.data(), headerEnd);
        const auto lineEnd = head.find("\r\n");
        const std::string_view requestLine = head.substr(0, lineEnd);
        const auto firstSpace = requestLine.find(' ');
        const auto secondSpace = requestLine.find(' ', firstSpace + 1);
        if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        request.method = std::string(requestLine.substr(0, firstSpace));
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4, "/a?b=1", which splits into path "/a" and query "b=1". Nothing is
        // percent-decoded.
        const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        const auto question = target.find('?');
        request.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
        std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
        while (!rest.empty()) {
            const auto end = rest.find("\r\n");
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
            const auto colon = line.find(':');
            // A line without a colon is skipped rather than failing the request.
            if (colon == std::string_view::npos) continue;
            request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
        }
        // Must come after the parsing above, since head and its pieces are views into buffer. The
        // 4 covers the blank-line marker.
        buffer.erase(0, headerEnd + 4);

        // Body: by Content-Length, or chunked.
        const std::string* encoding = request.Header("Transfer-Encoding");
        if (encoding && SameName(*encoding, "chunked")) {
            for (;;) {
                std::size_t sizeEnd;
                while ((sizeEnd = buffer.find("\r\n")) == std::string::npos) {
                    if (!readMore(fd, buffer)) {
                        ::shutdown(fd, SHUT_RDWR);
                        return;
                    }
                }
                // Parsing stops at the first character that isn't a hex digit, so a chunk
                // extension after ";" is ignored. For "5\r\nhello\r\n", sizeEnd is 1 and the chunk
                // takes 1 + 2 + 5 + 2 = 10 bytes, with data from offset 3.
                const std::size_t size = std::strtoul(buffer.substr(0, sizeEnd).c_str(), nullptr, 16);
                while (buffer.size() < sizeEnd + 2 + size + 2) {
                    if (!readMore(fd, buffer)) {
                        ::shutdown(fd, SHUT_RDWR);
                        return;
                    }
                }
                request.body.append(buffer, sizeEnd + 2, size);
                buffer.erase(0, sizeEnd + 2 + size + 2);
                if (size == 0) break;  // trailers are not used by our clients
            }
        } else if (const std::string* length = request.Header("Content-Length")) {
            const std::size_t size = std::strtoul(length->c_str(), nullptr, 10);
            while (buffer.size() < size) {
                if (!readMore(fd, buffer)) {
                    ::shutdown(fd, SHUT_RDWR);
                    return;
                }
            }
            request.body = buffer.substr(0, size);
            buffer.erase(0, size);
        }

        const std::string* connectionField = request.Header("Connection");
        const bool closeAfter = connectionField && SameName(*connectionField, "close");
        const Handler handler = findHandler(request.method, request.path);
        {
            // Recorded before the handler runs, so a test can see a request that is held or never
            // answered. The lock is released first, which lets a handler call On or Received
            // without deadlocking.
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
        changed_.notify_all();

        TestResponse response = handler ? handler(request) : TestResponse::Text(404, "not found");
        // Faults apply only to plain answers and skip delay and closeAfterSend. A held response
        // ignores its fault and is sent normally once released.
        if (response.kind == TestResponse::Kind::Answer && response.fault != TestResponse::Fault::None) {
            if (!sendFault(fd, response, closeAfter)) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            continue;
        }
        if (response.kind == TestResponse::Kind::Close) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (response.kind == TestResponse::Kind::Hold && waitHeld(fd) != HeldEnd::Released) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (response.delay.count() > 0 && !waitDelay(response.delay)) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        // closeAfterSend closes without a Connection: close header, so the client gets no warning,
        // unlike when it asked for the close itself.
        if (!SendAll(fd, Serialize(response, closeAfter)) || closeAfter || response.closeAfterSend) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

}  // namespace testing_support
