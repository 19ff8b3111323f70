#pragma once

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

// At most `most` bytes of `region` into `socket`; the region is moved past
// what went out. A peer that went away raises no SIGPIPE.
FileSendResult SendFileRegion(int socket, BodySource::FileRegion& region, std::uint64_t most);

}  // namespace game_server::web::detail
