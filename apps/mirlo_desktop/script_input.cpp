/*
 * Feeds lines from a descriptor to a listener through a GLib watch. When the descriptor is
 * readable, the callback drains it, splits the bytes into queued lines and then calls the
 * listener, which takes them with Next. The object has to stay at one address, since the watch
 * holds a plain pointer to it.
 */
#include "apps/mirlo_desktop/script_input.h"

#include <cerrno>

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

namespace mirlo_desktop {

// The GLib callback, with GLib's own types.
struct ScriptInput::Trampoline {
    static gboolean readable(gint, GIOCondition, gpointer self) {
        auto* input = static_cast<ScriptInput*>(self);
        input->read();
        // Returning G_SOURCE_REMOVE makes GLib drop the watch, so the id is cleared for the
        // destructor not to remove it a second time.
        if (input->ended_) input->source_ = 0;
        const bool ended = input->ended_;
        if (input->onInput_) input->onInput_();
        return ended ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
};

ScriptInput::ScriptInput(int fd, std::function<void()> onInput) : fd_(fd), onInput_(std::move(onInput)) {
    const int flags = fcntl(fd_, F_GETFL);
    // Without O_NONBLOCK the read loop would block on an open pipe once it is empty, instead of
    // getting EAGAIN.
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Trampoline::readable,
                            this);
}

ScriptInput::~ScriptInput() {
    if (source_) g_source_remove(source_);
}

std::optional<std::string> ScriptInput::Next() {
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

void ScriptInput::read() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            partial_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The end (or an input that cannot be read any more): a last line without a line break counts.
        ended_ = true;
        break;
    }
    // With "a\nb\nc" this queues "a" and "b" and keeps "c" until more bytes or the end arrive.
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    if (ended_ && !partial_.empty()) {
        lines_.push_back(std::move(partial_));
        partial_.clear();
    }
}

}  // namespace mirlo_desktop
