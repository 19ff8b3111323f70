#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace fuzz_support {

// A directory of this process's own for targets that read real files; made
// on first use and removed at exit.
const std::filesystem::path& ScratchDirectory();

// Keeps the log's lines off standard error for the rest of the run: the
// parsers log every input they refuse.
void SilenceLog();

// Replaces `file` with exactly these bytes.
void WriteFile(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size);

}  // namespace fuzz_support
