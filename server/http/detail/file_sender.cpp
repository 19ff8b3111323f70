/*
 * Moves a region of an open file into a socket in steps of at most 1 MiB, until the budget is
 * spent, the region is empty or a call cannot go on. The region advances by what was sent, so
 * after WouldBlock the caller passes the same one again. The thread must already hold a
 * SigpipeHeldBack: SendFileRegion clears the signal an EPIPE leaves pending, before the destructor
 * restores the mask and would let it through.
 */
#include "server/http/detail/file_sender.h"

#include <pthread.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace game_server::web::detail {

namespace {

// One call moves at most this much, so a large region still comes back to
// the caller's budget in steps.
constexpr std::uint64_t kCallBytes = 1024 * 1024;

sigset_t PipeSet() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    return pipe;
}

// The SIGPIPE this thread's own write raised: blocked, it waits here.
void TakeBackSigpipe() {
    const sigset_t pipe = PipeSet();
    // A zero timeout only polls: with nothing pending the call fails with EAGAIN and the loop
    // ends.
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
}

}  // namespace

SigpipeHeldBack::SigpipeHeldBack() {
    const sigset_t pipe = PipeSet();
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
}

SigpipeHeldBack::~SigpipeHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

FileSendResult SendFileRegion(int socket, BodySource::FileRegion& region, std::uint64_t most) {
    FileSendResult result{FileSendResult::Step::Sent, 0};
    while (result.sent < most && region.count > 0) {
        auto offset = static_cast<off_t>(region.offset);
        // With 3 MiB left and a budget of 2.5 MiB, the calls ask for 1, 1 and 0.5 MiB.
        const auto wanted = static_cast<std::size_t>(std::min({region.count, most - result.sent, kCallBytes}));
        const ssize_t sent = ::sendfile(socket, region.fd, &offset, wanted);
        if (sent > 0) {
            const auto n = static_cast<std::uint64_t>(sent);
            region.offset += n;
            region.count -= n;
            result.sent += n;
            continue;
        }
        // At least one byte was asked for, so zero means the end of the file.
        if (sent == 0) {
            result.step = FileSendResult::Step::Short;
            return result;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            result.step = FileSendResult::Step::WouldBlock;
            return result;
        }
        if (errno == EPIPE) TakeBackSigpipe();
        const bool gone = errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN;
        result.step = gone ? FileSendResult::Step::PeerGone : FileSendResult::Step::Failed;
        return result;
    }
    return result;
}

}  // namespace game_server::web::detail
