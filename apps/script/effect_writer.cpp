/*
 * Writes effect lines to a stream and keeps them for later searches; one mutex keeps both in the
 * same order.
 */
#include "apps/script/effect_writer.h"

namespace mirlo_script {

void EffectWriter::Write(std::string line) {
    // A line break inside a value would break the one-line-per-effect form.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    if (frameNumbers_) line = std::to_string(frame_.load(std::memory_order_relaxed)) + " " + line;
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    lines_.push_back(std::move(line));
}

bool EffectWriter::ConsumeUntil(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = consumed_; i < lines_.size(); ++i) {
        if (lines_[i].find(text) == std::string::npos) continue;
        // After a match at index 3 the next search starts at 4. Without a match consumed_ stays,
        // so the same lines are searched again.
        consumed_ = i + 1;
        return true;
    }
    return false;
}

}  // namespace mirlo_script
