#pragma once

#include <csignal>
#include <cstdint>

#include "server/http/web_message.h"

namespace game_server::web::detail {

// Sends bytes of a file into a non-blocking socket with sendfile(2): the
// kernel moves them from the page cache, none pass through the server.
struct FileSendResult {
    enum class Step {
        Sent,        // `most` bytes went out, or the whole region
        WouldBlock,  // the socket takes no more now; wait until it is writable
        Short,       // the file ended before the region: it became shorter
        PeerGone,    // the connection was reset or shut down
        Failed,      // the file could not be read, or another fault
    };
    Step step = Step::Failed;
    std::uint64_t sent = 0;  // what went out in this call, whatever the step
};

// sendfile(2) has no MSG_NOSIGNAL: a write to a peer that reset raises
// SIGPIPE on the writing thread, whose default action ends the process.
// While one of these lives, the thread holds SIGPIPE back (SendFileRegion
// takes back one it raised); the thread's mask as it was afterwards.
class SigpipeHeldBack {
public:
    SigpipeHeldBack();
    ~SigpipeHeldBack();
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

private:
    sigset_t previous_;
};

// At most `most` bytes of `region` into `socket`; the region is moved past
// what went out. Only on a thread that holds SIGPIPE back (SigpipeHeldBack).
FileSendResult SendFileRegion(int socket, BodySource::FileRegion& region, std::uint64_t most);

}  // namespace game_server::web::detail
