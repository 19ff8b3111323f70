#include "server/payment/store_key_file.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>

namespace game_server {

namespace {

constexpr long long kNsPerSecond = 1'000'000'000;
// Longer than any file system's time stamp granularity.
constexpr long long kSettledNs = 2 * kNsPerSecond;

long long Ns(const timespec& at) { return static_cast<long long>(at.tv_sec) * kNsPerSecond + at.tv_nsec; }

}  // namespace

std::string StoreKeyFile::Text() {
    if (file_.empty()) return {};
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0) {
        std::lock_guard lock(mutex_);
        stamp_.reset();
        return {};
    }
    const Stamp stamp{status.st_dev, status.st_ino, status.st_size, Ns(status.st_mtim), Ns(status.st_ctim)};
    std::lock_guard lock(mutex_);
    if (stamp_ == stamp) return text_;
    std::ifstream in(file_, std::ios::binary);
    text_.assign(std::istreambuf_iterator<char>(in), {});
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Only a file that has not changed for a while keeps its text: a later
    // change then shows in its times.
    const bool settled = Ns(now) - stamp.modifiedNs > kSettledNs && Ns(now) - stamp.changedNs > kSettledNs;
    if (settled) stamp_ = stamp;
    else stamp_.reset();
    return text_;
}

}  // namespace game_server
