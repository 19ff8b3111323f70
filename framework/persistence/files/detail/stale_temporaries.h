#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace VelderFramework::detail::files {

// Removes the temporary files that an interrupted atomic replace (a crash, a
// kill between writing and renaming) left in a directory. A temporary is stale
// when it was last written before this process started: no replace of this
// process can still be using it. Each directory is swept once per store, at
// its first write, so later writes pay nothing. Errors only leave a file in
// place. Any thread.
class StaleTemporaries {
public:
    void SweepOnce(const std::filesystem::path& directory);

private:
    std::mutex mutex_;
    std::set<std::string> swept_;
};

}  // namespace VelderFramework::detail::files
