// What the token store keeps rather than loses: a token that could not be
// stored, a file that could not be read for a moment, a later build's file.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/framework/auth/token_store/token_store_fixture.h"

namespace token_store_tests {
namespace {

TEST_F(TokenStoreTest, ATokenKeptInMemoryIsStoredByTheNextSaveAndGoneAfterDelete) {
    fs::create_directories(scratch / "blocked");
    std::ofstream(scratch / "blocked" / "keys") << "in the way";
    platform::SecureKeyStore blockedKeys{scratch / "blocked" / "keys"};
    VelderFramework::TokenStore store{files, blockedKeys};
    EXPECT_FALSE(store.Save(Use("kept-token")));
    EXPECT_FALSE(fs::exists(TokenFile()));
    EXPECT_TRUE(store.Exists());
    EXPECT_EQ(store.Load(), "kept-token");
    EXPECT_TRUE(store.Delete());
    EXPECT_FALSE(store.Exists());
    EXPECT_EQ(store.Load(), std::nullopt);

    EXPECT_FALSE(store.Save(Use("second-kept")));
    fs::remove(scratch / "blocked" / "keys");
    ASSERT_TRUE(store.Save(Use("third-token")));
    EXPECT_EQ(VelderFramework::TokenStore(files, blockedKeys).Load(), "third-token");
}

TEST_F(TokenStoreTest, AFileOfALaterVersionIsKeptUnread) {
    ASSERT_TRUE(tokens.Save(Use("token-of-a-later-build")));
    std::string content = ReadRaw(TokenFile());
    content[4] = '\x02';
    WriteRaw(TokenFile(), content);
    EXPECT_EQ(tokens.Load(), std::nullopt);
    tokens.Sanitize();
    EXPECT_EQ(ReadRaw(TokenFile()), content);
    EXPECT_TRUE(log.Contains("stored token was written by a later version of the app; it is kept, unread."));
}

// Holds every descriptor number below a limit and lowers the process's limit
// to it, so that the next open fails with EMFILE until destroyed.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        const int limit = highest + 1;
        for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < limit; fd = ::open("/dev/null", O_RDONLY)) {
            held_.push_back(fd);
            if (fd == limit - 1) break;
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoFreeDescriptors() {
        ::setrlimit(RLIMIT_NOFILE, &saved_);
        for (int fd : held_) ::close(fd);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST_F(TokenStoreTest, AFileThatCannotBeReadForAMomentIsKept) {
    const std::string token = Use("token-through-a-bad-moment");
    ASSERT_TRUE(tokens.Save(token));
    const std::string before = ReadRaw(TokenFile());
    {
        const NoFreeDescriptors exhausted;
        EXPECT_EQ(tokens.Load(), std::nullopt);
        tokens.Sanitize();
    }
    EXPECT_EQ(ReadRaw(TokenFile()), before);
    EXPECT_TRUE(log.ContainsSubstring("token file cannot be read: "));
    EXPECT_TRUE(log.Contains("stored token cannot be read now; the file is kept."));
    EXPECT_FALSE(log.ContainsSubstring("removed"));
    EXPECT_EQ(tokens.Load(), token);
}

}  // namespace
}  // namespace token_store_tests
