// What the token store keeps rather than loses: a token that could not be
// stored, a file that could not be read for a moment, a later build's file.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/framework/auth/token_store/token_store_fixture.h"

namespace token_store_tests {
namespace {

TEST_F(TokenStoreTest, ATokenKeptInMemoryIsStoredByTheNextSaveAndGoneAfterDelete) {
    fs::create_directories(scratch / "blocked");
    // A plain file stands where the key store needs its directory, so no key can be written and
    // Save fails. The stream is a temporary and closes at the end of the statement.
    std::ofstream(scratch / "blocked" / "keys") << "in the way";
    platform::SecureKeyStore blockedKeys{scratch / "blocked" / "keys"};
    VelderFramework::TokenStore store{files, blockedKeys};
    EXPECT_FALSE(store.Save(Use("kept-token")));
    EXPECT_FALSE(fs::exists(TokenFile()));
    EXPECT_TRUE(store.Exists());
    EXPECT_EQ(store.Load(), "kept-token");
    // Delete also has to drop the token that exists only in memory.
    EXPECT_TRUE(store.Delete());
    EXPECT_FALSE(store.Exists());
    EXPECT_EQ(store.Load(), std::nullopt);

    EXPECT_FALSE(store.Save(Use("second-kept")));
    fs::remove(scratch / "blocked" / "keys");
    ASSERT_TRUE(store.Save(Use("third-token")));
    // A new store has nothing in memory, so this token must come from the disk.
    EXPECT_EQ(VelderFramework::TokenStore(files, blockedKeys).Load(), "third-token");
}

TEST_F(TokenStoreTest, AFileOfALaterVersionIsKeptUnread) {
    ASSERT_TRUE(tokens.Save(Use("token-of-a-later-build")));
    std::string content = ReadRaw(TokenFile());
    // The header is the four letters VLDT and then the version, so index 4 turns version 1 into 2.
    content[4] = '\x02';
    WriteRaw(TokenFile(), content);
    EXPECT_EQ(tokens.Load(), std::nullopt);
    tokens.Sanitize();
    // Compared byte for byte: Sanitize must neither remove nor rewrite the file.
    EXPECT_EQ(ReadRaw(TokenFile()), content);
    EXPECT_TRUE(log.Contains("stored token was written by a later version of the app; it is kept, unread."));
}

// Puts a UNIX socket where the token file is: it exists, and opening it for
// reading fails (ENXIO), as a read failing for a moment would.
class UnopenableFile {
public:
    explicit UnopenableFile(const fs::path& path) : path_(path), fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds, so the zero from the initialiser
        // above stays as the terminator.
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing a bound socket leaves its name in the file system, so the path is removed as well
    // and the real file can return there.
    ~UnopenableFile() {
        ::close(fd_);
        fs::remove(path_);
    }
    // A copy would close the descriptor and remove the path a second time.
    UnopenableFile(const UnopenableFile&) = delete;
    UnopenableFile& operator=(const UnopenableFile&) = delete;
    // Tests must check this first: without the socket there would be no file at the path, which is
    // a different case.
    bool Bound() const { return bound_; }

private:
    fs::path path_;
    int fd_;
    bool bound_ = false;
};

TEST_F(TokenStoreTest, AFileThatCannotBeReadIsKeptAndLogged) {
    const std::string token = Use("token-through-a-bad-moment");
    ASSERT_TRUE(tokens.Save(token));
    // The real file is only set aside, so that the end of the test can show its token is still
    // readable.
    fs::rename(TokenFile(), DataDir() / "aside");
    {
        const UnopenableFile unreadable(TokenFile());
        ASSERT_TRUE(unreadable.Bound());
        EXPECT_EQ(tokens.Load(), std::nullopt);
        tokens.Sanitize();
        EXPECT_TRUE(fs::exists(TokenFile())) << "a file that could not be read is never removed";
    }
    EXPECT_TRUE(log.ContainsSubstring("token file cannot be read: "));
    EXPECT_TRUE(log.Contains("stored token cannot be read now; the file is kept."));
    EXPECT_FALSE(log.ContainsSubstring("removed"));
    fs::rename(DataDir() / "aside", TokenFile());
    EXPECT_EQ(tokens.Load(), token);
}

}  // namespace
}  // namespace token_store_tests
