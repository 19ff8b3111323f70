/*
 * Sweeps a directory the first time it is named, deleting regular files that bear a temporary's
 * name and are older than the process; errors are swallowed.
 */
#include "framework/persistence/files/detail/stale_temporaries.h"

#include <system_error>

#include "framework/persistence/files/detail/atomic_replace.h"

namespace VelderFramework::detail::files {
namespace {

namespace fs = std::filesystem;

// Taken while the program starts, before any store can write.
const fs::file_time_type kProcessStart = fs::file_time_type::clock::now();

}  // namespace

void StaleTemporaries::SweepOnce(const fs::path& directory) {
    {
        std::lock_guard lock(mutex_);
        // The directory is marked before the sweep and outside its duration, so a second caller
        // returns at once, perhaps while the first is still sweeping.
        if (!swept_.insert(directory.lexically_normal().string()).second) return;
    }
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (!IsReplaceTemporaryName(path.filename().string())) continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        const fs::file_time_type written = fs::last_write_time(path, ignored);
        if (!ignored && written < kProcessStart) fs::remove(path, ignored);
    }
}

}  // namespace VelderFramework::detail::files
