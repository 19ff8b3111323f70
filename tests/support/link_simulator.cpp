#include "tests/support/link_simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// A direction stops reading from its sender once this much is on its way.
constexpr std::size_t kMaxInFlight = 4 * 1024 * 1024;

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Bytes the link delivers at `at`; an empty piece with `end` set passes the
// sender's end of stream on.
struct Piece {
    Clock::time_point at;
    std::string bytes;
    bool end = false;
};

// One way of one connection: what came from `from` on its way to `to`.
// `waiting` is read from the sender but not yet on the link (the link's
// turn has not come); `queue` is on the link, each piece with its arrival.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<std::string> waiting;
    std::deque<Piece> queue;
    std::size_t inFlight = 0;  // waiting and on the link
    std::size_t written = 0;   // of the front piece
    Clock::time_point lastAt{};
    bool ended = false;     // the sender's end was read
    bool endQueued = false; // and put on the link behind its last segment
    bool shutDown = false;  // and passed on
};

struct Link {
    std::uint64_t id = 0;  // in the order accepted: the link's turns go by it
    int client = -1;
    int server = -1;
    Direction up;    // client -> server
    Direction down;  // server -> client
    bool dead = false;
};

// One way of the whole link: every connection's segments leave through it one
// after another, so its rate is shared by all of them.
struct Channel {
    Direction Link::*side = nullptr;
    Clock::time_point freeAt{};
    std::uint64_t lastServed = 0;  // the id of the connection whose segment went last
};

// A segment may be given its turn this much before the link is free, so that
// the loop need not wake for every segment to the microsecond.
constexpr auto kTurnAhead = std::chrono::milliseconds(1);

}  // namespace

LinkProfile PhoneNetwork() {
    LinkProfile profile;
    profile.delay = std::chrono::milliseconds(75);
    profile.bytesPerSecond = 2'000'000 / 8;
    profile.loss = 0.01;
    profile.retransmission = std::chrono::milliseconds(200);
    profile.seed = 20270101;
    return profile;
}

struct LinkSimulator::Engine {
    LinkProfile profile;
    std::uint16_t target = 0;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::atomic<bool> cut{false};
    std::atomic<bool> isDown{false};
    std::atomic<bool> stalled{false};
    std::list<Link> links;
    std::uint64_t nextId = 1;
    Channel upLink{&Link::up};
    Channel downLink{&Link::down};
    std::mt19937 random;
    std::uniform_real_distribution<double> uniform{0.0, 1.0};
    std::atomic<std::uint64_t>* toServer = nullptr;
    std::atomic<std::uint64_t>* toClient = nullptr;
    std::atomic<std::size_t>* accepted = nullptr;
    std::atomic<std::uint64_t>* deliveredToClient = nullptr;

    int connectTarget() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(target);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void acceptAll() {
        for (;;) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) return;
            accepted->fetch_add(1);
            if (isDown.load()) {
                ::close(client);
                continue;
            }
            const int server = connectTarget();
            if (server < 0) {
                ::close(client);
                continue;
            }
            NonBlocking(server);
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Link& link = links.emplace_back();
            link.id = nextId++;
            link.client = client;
            link.server = server;
            link.up.from = client;
            link.up.to = server;
            link.down.from = server;
            link.down.to = client;
            // The handshake: a real client sends its first byte a round trip after it
            // began connecting, so that byte reaches the server one way later still.
            link.up.lastAt = Clock::now() + 3 * profile.delay;
        }
    }

    // Reads what the sender has, cut into segments that wait for the link's turn.
    void readInto(Direction& d, Link& link, std::atomic<std::uint64_t>& counter) {
        char buffer[64 * 1024];
        while (d.inFlight < kMaxInFlight && !d.ended) {
            const ssize_t n = ::recv(d.from, buffer, sizeof buffer, 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                link.dead = true;
                return;
            }
            if (n == 0) {
                d.ended = true;
                queueEndIfDrained(d, Clock::now());
                return;
            }
            counter.fetch_add(static_cast<std::uint64_t>(n));
            for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += profile.segmentBytes) {
                const std::size_t size = std::min(profile.segmentBytes, static_cast<std::size_t>(n) - at);
                d.waiting.emplace_back(buffer + at, size);
                d.inFlight += size;
            }
        }
    }

    // The sender's end follows its last segment, once that one is on the link.
    void queueEndIfDrained(Direction& d, Clock::time_point now) {
        if (!d.ended || d.endQueued || !d.waiting.empty()) return;
        d.endQueued = true;
        d.queue.push_back(Piece{std::max(d.lastAt, now + profile.delay), {}, true});
    }

    // The connection whose turn it is on `channel`: the next one after the
    // last served that has a segment waiting, round the connections in the
    // order they came, so a busy one cannot keep the others off the link.
    Link* nextTurn(const Channel& channel) {
        Link* after = nullptr;
        Link* first = nullptr;
        for (auto& link : links) {
            if (link.dead || (link.*channel.side).waiting.empty()) continue;
            if (link.id > channel.lastServed && (!after || link.id < after->id)) after = &link;
            if (!first || link.id < first->id) first = &link;
        }
        return after ? after : first;
    }

    // Puts waiting segments on the link while it is free, one connection's
    // segment at a time: each leaves when the ones before it, of every
    // connection, have left, and arrives the delay later (or the
    // retransmission later still when lost), in its own connection's order.
    void schedule(Channel& channel, Clock::time_point now) {
        while (channel.freeAt <= now + kTurnAhead) {
            Link* link = nextTurn(channel);
            if (!link) return;
            Direction& d = link->*channel.side;
            std::string segment = std::move(d.waiting.front());
            d.waiting.pop_front();
            auto leaves = std::max(now, channel.freeAt);
            if (profile.bytesPerSecond > 0) {
                leaves += std::chrono::nanoseconds(segment.size() * 1'000'000'000ull / profile.bytesPerSecond);
            }
            channel.freeAt = leaves;
            channel.lastServed = link->id;
            auto arrives = leaves + profile.delay;
            if (profile.loss > 0 && uniform(random) < profile.loss) arrives += profile.retransmission;
            // In order: a late segment holds up the ones behind it.
            arrives = std::max(arrives, d.lastAt);
            d.lastAt = arrives;
            d.queue.push_back(Piece{arrives, std::move(segment), false});
            queueEndIfDrained(d, now);
        }
    }

    // When the channel next has a turn to give, if any connection waits for one.
    Clock::time_point nextTurnAt(const Channel& channel) {
        for (const auto& link : links) {
            if (!(link.*channel.side).waiting.empty()) return channel.freeAt - kTurnAhead;
        }
        return Clock::time_point::max();
    }

    // Passes on what is due; false when the receiver is gone.
    void deliver(Direction& d, Link& link, Clock::time_point now, std::atomic<std::uint64_t>* delivered) {
        while (!d.queue.empty() && d.queue.front().at <= now) {
            Piece& piece = d.queue.front();
            if (piece.end) {
                ::shutdown(d.to, SHUT_WR);
                d.shutDown = true;
                d.queue.pop_front();
                continue;
            }
            const ssize_t n = ::send(d.to, piece.bytes.data() + d.written, piece.bytes.size() - d.written, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                link.dead = true;
                return;
            }
            d.written += static_cast<std::size_t>(n);
            if (delivered) delivered->fetch_add(static_cast<std::uint64_t>(n));
            if (d.written < piece.bytes.size()) return;
            d.inFlight -= piece.bytes.size();
            d.written = 0;
            d.queue.pop_front();
        }
    }

    void closeLink(Link& link) {
        if (link.client >= 0) ::close(link.client);
        if (link.server >= 0) ::close(link.server);
        link.client = link.server = -1;
    }

    void run() {
        std::vector<pollfd> polls;
        std::vector<std::pair<Link*, bool>> owners;  // which link and whether the client side
        while (!stop.load()) {
            if (cut.exchange(false)) {
                for (auto& link : links) closeLink(link);
                links.clear();
                // What was on the cable is gone with it.
                upLink.freeAt = downLink.freeAt = Clock::time_point{};
            }
            const auto now = Clock::now();
            // A silent link delivers nothing; what is due waits for its end.
            const bool silent = stalled.load();
            if (!silent) {
                schedule(upLink, now);
                schedule(downLink, now);
                for (auto& link : links) {
                    deliver(link.up, link, now, nullptr);
                    deliver(link.down, link, now, deliveredToClient);
                }
            }
            std::erase_if(links, [this](Link& link) {
                const bool done = link.up.shutDown && link.down.shutDown;
                if (link.dead || done) closeLink(link);
                return link.dead || done;
            });

            polls.clear();
            owners.clear();
            polls.push_back(pollfd{wake[0], POLLIN, 0});
            polls.push_back(pollfd{listener, POLLIN, 0});
            auto next = Clock::time_point::max();
            for (auto& link : links) {
                for (const bool clientSide : {true, false}) {
                    Direction& reading = clientSide ? link.up : link.down;   // reads from this side
                    Direction& writing = clientSide ? link.down : link.up;   // writes to this side
                    short events = 0;
                    if (!reading.ended && reading.inFlight < kMaxInFlight) events |= POLLIN;
                    if (!silent && !writing.queue.empty() && writing.queue.front().at <= now &&
                        !writing.queue.front().end) {
                        events |= POLLOUT;
                    }
                    // A hung-up end keeps reporting it; while silent nothing can follow, so it is not watched.
                    const int fd = clientSide ? link.client : link.server;
                    polls.push_back(pollfd{silent && events == 0 ? -1 : fd, events, 0});
                    owners.emplace_back(&link, clientSide);
                    if (!silent && !writing.queue.empty()) next = std::min(next, writing.queue.front().at);
                }
            }
            if (!silent) next = std::min({next, nextTurnAt(upLink), nextTurnAt(downLink)});
            int timeout = 100;
            if (next != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 100));
            }
            if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) return;
            if (polls[0].revents & POLLIN) {
                char drain[64];
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
            }
            if (polls[1].revents & POLLIN) acceptAll();
            for (std::size_t i = 2; i < polls.size(); ++i) {
                if (!polls[i].revents) continue;
                auto [link, clientSide] = owners[i - 2];
                if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    if (clientSide) readInto(link->up, *link, *toServer);
                    else readInto(link->down, *link, *toClient);
                }
            }
        }
        for (auto& link : links) closeLink(link);
    }

    void poke() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    }
};

LinkSimulator::LinkSimulator(std::uint16_t targetPort, LinkProfile profile) : engine_(std::make_unique<Engine>()) {
    Engine& e = *engine_;
    e.profile = profile;
    if (e.profile.segmentBytes == 0) e.profile.segmentBytes = 1448;
    e.target = targetPort;
    e.random.seed(profile.seed);
    e.toServer = &toServer_;
    e.toClient = &toClient_;
    e.accepted = &accepted_;
    e.deliveredToClient = &deliveredToClient_;
    if (::pipe2(e.wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("link: no pipe");
    e.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(e.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(e.listener, 256) != 0 ||
        ::getsockname(e.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("link: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([&e] { e.run(); });
}

LinkSimulator::~LinkSimulator() {
    engine_->stop.store(true);
    engine_->poke();
    thread_.join();
    ::close(engine_->listener);
    ::close(engine_->wake[0]);
    ::close(engine_->wake[1]);
}

std::string LinkSimulator::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LinkSimulator::Cut() {
    engine_->cut.store(true);
    engine_->poke();
}

void LinkSimulator::SetDown(bool down) { engine_->isDown.store(down); }

void LinkSimulator::SetStalled(bool stalled) {
    engine_->stalled.store(stalled);
    engine_->poke();
}

}  // namespace testing_support
