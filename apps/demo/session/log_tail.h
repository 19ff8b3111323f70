#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirlo_demo {

// The lines another process appended to its log file since the last call;
// a line still being written (no newline yet) waits for the next call. A
// file not there yet has no lines.
class LogTail {
public:
    explicit LogTail(std::filesystem::path file) : file_(std::move(file)) {}

    std::vector<std::string> NewLines();

private:
    std::filesystem::path file_;
    std::uint64_t read_ = 0;
};

}  // namespace mirlo_demo
