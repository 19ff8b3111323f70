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

// sendfile(2) has no MSG_NOSIGNAL: a write to a peer that reset raises
// SIGPIPE on this thread, whose default action ends the process. Held back
// while the calls run; one they raised is taken back; the mask as it was.
class SigpipeHeldBack {
public:
    SigpipeHeldBack() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        // One pending before is not ours to take.
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeldBack() {
        if (raised_ && !pendingBefore_) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

    void Raised() { raised_ = true; }

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool pendingBefore_ = false;
    bool raised_ = false;
};

}  // namespace

FileSendResult SendFileRegion(int socket, BodySource::FileRegion& region, std::uint64_t most) {
    FileSendResult result{FileSendResult::Step::Sent, 0};
    SigpipeHeldBack held;
    while (result.sent < most && region.count > 0) {
        auto offset = static_cast<off_t>(region.offset);
        const auto wanted = static_cast<std::size_t>(std::min({region.count, most - result.sent, kCallBytes}));
        const ssize_t sent = ::sendfile(socket, region.fd, &offset, wanted);
        if (sent > 0) {
            const auto n = static_cast<std::uint64_t>(sent);
            region.offset += n;
            region.count -= n;
            result.sent += n;
            continue;
        }
        if (sent == 0) {
            result.step = FileSendResult::Step::Short;
            return result;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            result.step = FileSendResult::Step::WouldBlock;
            return result;
        }
        if (errno == EPIPE) held.Raised();
        const bool gone = errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN;
        result.step = gone ? FileSendResult::Step::PeerGone : FileSendResult::Step::Failed;
        return result;
    }
    return result;
}

}  // namespace game_server::web::detail
