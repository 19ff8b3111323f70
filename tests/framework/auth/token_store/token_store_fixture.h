#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/auth/token_store/token_store.h"
#include "framework/core/dispatcher/editor_updator.h"
#include "framework/persistence/files/file_persistence.h"
#include "platform/secure/secure_key_store.h"
#include "platform/worker/worker_pool.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace token_store_tests {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline const std::string kHeader = std::string("VLDT") + '\x01';

inline std::string ReadRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteRaw(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0xFFFFFFFFu;
    return info.st_mode & 07777;
}

// A token store on real files: the framework's file store under data/ and
// the secure keys under keys/, siblings in a scratch directory as on a device.
// Every test ends by checking that no token it used reached the log.
class TokenStoreTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& token : usedTokens) {
            EXPECT_FALSE(log.ContainsSubstring(token)) << "a token reached the log";
        }
    }

    // Remembers the token for the log check at the end.
    std::string Use(const std::string& token) {
        usedTokens.push_back(token);
        return token;
    }

    fs::path DataDir() const { return scratch / "data"; }
    fs::path KeyDir() const { return scratch / "keys"; }
    fs::path TokenFile() const { return DataDir() / "framework" / "token.velder"; }
    fs::path KeyFile() const { return KeyDir() / "token.key"; }

    testing_support::ScratchDir scratch;
    testing_support::LogCapture log;
    platform::WorkerPool workers{1};
    VelderFramework::EditorUpdator updater;
    VelderFramework::FilePersistence files{DataDir(), workers, updater};
    platform::SecureKeyStore keys{KeyDir()};
    VelderFramework::TokenStore tokens{files, keys};
    std::vector<std::string> usedTokens;
};

}  // namespace token_store_tests
