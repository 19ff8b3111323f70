#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace testing_support {

// What the link between a client and its server is like, each way.
struct LinkProfile {
    // One way: a round trip costs twice this.
    std::chrono::milliseconds delay{0};
    // Each way, of the whole link: every connection through it shares this
    // rate, as a phone's connections share its radio; 0: as fast as loopback.
    std::uint64_t bytesPerSecond = 0;
    // The share of segments lost (0 to 1). TCP sends a lost segment again, so
    // here it arrives `retransmission` late, and everything after it waits for
    // it (the stream stays in order).
    double loss = 0;
    std::chrono::milliseconds retransmission{200};
    std::size_t segmentBytes = 1448;
    // Of the random losses: the same seed loses the same segments.
    std::uint32_t seed = 1;
};

// A phone network: 150 ms round trip, 2 Mbit/s each way, 1% of the segments
// lost (each sent again 200 ms late), the same losses every run.
LinkProfile PhoneNetwork();

// A TCP link of a real network's shape between a client and a server on
// loopback: a proxy on 127.0.0.1 that forwards every connection to the
// target port, delaying, pacing and losing segments as the profile says, and
// that can cut every connection, refuse new ones while it is down, or go
// silent (stall) while keeping every connection open.
//
// The link is one bottleneck each way, shared by all its connections: a
// segment leaves when the link is free of the segments before it, of every
// connection, and takes its size over the rate; then it arrives the delay
// later (a lost one the retransmission later still, holding up the ones
// behind it on its connection). Connections with segments waiting take turns
// one segment each, in the order they came, so a busy connection cannot keep
// the others off the link; a lone one has all of it.
//
// Memory is bounded: each way of a connection holds at most a few MiB in
// flight (waiting for its turn or on the link) and stops reading from its
// sender until the link has passed them on, as a real network's sender is
// held back by its window. One thread serves every
// connection; time is the system's (the link is a real network, not a model
// on a manual clock).
class LinkSimulator {
public:
    LinkSimulator(std::uint16_t targetPort, LinkProfile profile);
    ~LinkSimulator();
    LinkSimulator(const LinkSimulator&) = delete;
    LinkSimulator& operator=(const LinkSimulator&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;

    // Closes every open connection now, both ends (a cut cable).
    void Cut();
    // While down, new connections are closed as soon as they arrive.
    void SetDown(bool down);
    // While stalled, the link passes no byte either way (nor an end of
    // stream); connections stay open and new ones are accepted. What the
    // ends sent meanwhile (at most the in-flight bound) comes through once
    // the stall ends.
    void SetStalled(bool stalled);

    std::uint64_t BytesToServer() const { return toServer_.load(); }
    std::uint64_t BytesToClient() const { return toClient_.load(); }
    std::size_t ConnectionsAccepted() const { return accepted_.load(); }
    // What the link has handed to the client so far (BytesToClient counts
    // what it took from the server).
    std::uint64_t BytesDeliveredToClient() const { return deliveredToClient_.load(); }

private:
    struct Engine;

    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> toServer_{0};
    std::atomic<std::uint64_t> toClient_{0};
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::uint64_t> deliveredToClient_{0};
    std::unique_ptr<Engine> engine_;
    std::thread thread_;
};

}  // namespace testing_support
