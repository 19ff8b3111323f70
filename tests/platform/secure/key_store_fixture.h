#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/secure/secure_key_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace platform_secure_tests {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Permission bits of a path, not following a final symbolic link.
inline unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0xFFFFFFFFu;
    return info.st_mode & 07777;
}

inline Bytes ReadRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteRaw(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every key byte as raw text and as lower and upper hex, so a test can check
// that none of them reached the log.
inline std::vector<std::string> KeyForms(const Bytes& key) {
    static constexpr char lower[] = "0123456789abcdef";
    static constexpr char upper[] = "0123456789ABCDEF";
    std::string hexLower, hexUpper;
    for (std::uint8_t b : key) {
        hexLower += {lower[b >> 4], lower[b & 15]};
        hexUpper += {upper[b >> 4], upper[b & 15]};
    }
    return {AsText(key), hexLower, hexUpper};
}

class SecureKeyStoreTest : public ::testing::Test {
protected:
    fs::path KeyFile(const std::string& name) const { return keyDir / (name + ".key"); }

    // Seals once so that the key exists, and returns its bytes.
    Bytes CreateKey(const std::string& name) {
        EXPECT_TRUE(store.Seal(name, AsBytes("x")).has_value());
        return ReadRaw(KeyFile(name));
    }

    void ExpectNoKeyInLog(const Bytes& key) const {
        for (const auto& form : KeyForms(key)) EXPECT_FALSE(log.ContainsSubstring(form));
    }

    testing_support::ScratchDir scratch;
    testing_support::LogCapture log;
    const fs::path keyDir = scratch / "root" / "keys";
    platform::SecureKeyStore store{keyDir};
};

}  // namespace platform_secure_tests
