/*
 * Gives fuzz targets a temporary directory, a quiet log and a way to put input bytes on disk.
 * Directory and sink are function-local statics, so calls repeated for every input set them up
 * once.
 */
#include "fuzz/support/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/log/log.h"

namespace fuzz_support {

namespace {

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velder-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern must be a mutable string; afterwards
        // it holds the created path.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& ScratchDirectory() {
    static const Scratch scratch;
    return scratch.path;
}

void SilenceLog() {
    static const int sink = platform::Log::AddSink([](platform::LogLevel, std::string_view) {},
                                                   platform::Log::DefaultSink::Silence);
    (void)sink;
}

void WriteFile(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    // A target may delete the parent between inputs, so it is recreated here.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzz_support
