/*
 * Tests how the key store treats its key files, rather than the sealed data. Sealing is what
 * creates a key, so tests call Seal first and then examine the directory, the file and the log.
 * Two tables drive the parameterised tests: one damages an existing key file in different ways,
 * the other tries valid and invalid key names. A final test lets several threads race to create
 * the same key.
 */
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/secure/key_store_fixture.h"

namespace platform_secure_tests {
namespace {

TEST_F(SecureKeyStoreTest, FirstSealCreatesAnOwnerOnlyKeyInAnOwnerOnlyDirectory) {
    EXPECT_FALSE(store.HasKey("token"));
    // Constructing the store and asking for a key must leave the disk untouched; the directory
    // appears only with the first Seal.
    EXPECT_FALSE(fs::exists(keyDir));
    ASSERT_TRUE(store.Seal("token", AsBytes("payload")).has_value());

    EXPECT_TRUE(store.HasKey("token"));
    EXPECT_EQ(store.Directory(), keyDir);
    EXPECT_EQ(ModeOf(keyDir), 0700u);
    EXPECT_EQ(ModeOf(KeyFile("token")), 0600u);
    EXPECT_EQ(fs::file_size(KeyFile("token")), 32u);
    // Only the key itself is left: no temporary file stays behind.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(keyDir)) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"token.key"});
}

TEST_F(SecureKeyStoreTest, KeysAreRandomAndKeptAcrossSeals) {
    const Bytes first = CreateKey("a");
    const Bytes second = CreateKey("b");
    EXPECT_NE(first, second);
    // Two different keys could still include one that was never filled in, so the all-zero key is
    // ruled out separately.
    EXPECT_NE(first, Bytes(32, 0));
    ASSERT_TRUE(store.Seal("a", AsBytes("again")).has_value());
    // A second Seal under the same name has to reuse the key, or everything sealed earlier would
    // stop opening.
    EXPECT_EQ(ReadRaw(KeyFile("a")), first);
}

TEST_F(SecureKeyStoreTest, AWiderExistingDirectoryIsNarrowedWhenAKeyIsCreated) {
    fs::create_directories(keyDir);
    // The mode is set explicitly because the one given at creation depends on the umask of the
    // process.
    fs::permissions(keyDir, fs::perms(0755));
    ASSERT_TRUE(store.Seal("k", AsBytes("payload")).has_value());
    EXPECT_EQ(ModeOf(keyDir), 0700u);
    EXPECT_TRUE(log.ContainsSubstring("narrowed to owner-only"));
}

// Each case damages an existing key file; the key must then be refused for
// every use (never silently replaced), and the log must name the key only.
struct RefusedCase {
    const char* label;
    // Receives the path and the original key bytes, so a case can write back a slightly altered
    // key.
    std::function<void(const fs::path& keyFile, const Bytes& key)> damage;
    // A piece of the message that states the reason, so a key refused for a different reason fails
    // the test.
    const char* logPart;
};

// GoogleTest finds this by argument-dependent lookup and shows the label in its output instead of
// the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class SecureKeyStoreRefusedKeyFile : public SecureKeyStoreTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SecureKeyStoreRefusedKeyFile, IsRefusedLoggedByNameAndLeftInPlace) {
    const Bytes key = CreateKey("shell-password");
    // Sealed while the key is still good, so a later failure to open it comes from the key file
    // and not from the data.
    const auto sealed = store.Seal("shell-password", AsBytes("payload"));
    ASSERT_TRUE(sealed.has_value());
    GetParam().damage(KeyFile("shell-password"), key);
    // Asks about the path itself without following a link, so a link swapped for a regular file
    // would be noticed.
    const auto typeBefore = fs::symlink_status(KeyFile("shell-password")).type();
    const unsigned modeBefore = ModeOf(KeyFile("shell-password"));
    // Unlike the type above, this check follows links: for the symbolic link the content is that
    // of its target. A directory has no content to read and gets an empty value.
    const Bytes contentBefore = fs::is_regular_file(KeyFile("shell-password")) ? ReadRaw(KeyFile("shell-password")) : Bytes{};
    // Drops messages from the setup, so the checks below see only what the three refused calls
    // log.
    log.Clear();

    EXPECT_FALSE(store.Open("shell-password", *sealed).has_value());
    EXPECT_FALSE(store.Seal("shell-password", AsBytes("more")).has_value());
    EXPECT_FALSE(store.HasKey("shell-password"));

    EXPECT_TRUE(log.ContainsSubstring("secure key \"shell-password\" refused"));
    EXPECT_TRUE(log.ContainsSubstring(GetParam().logPart));
    ExpectNoKeyInLog(key);
    EXPECT_EQ(fs::symlink_status(KeyFile("shell-password")).type(), typeBefore);
    EXPECT_EQ(ModeOf(KeyFile("shell-password")), modeBefore);
    if (fs::is_regular_file(KeyFile("shell-password"))) {
        EXPECT_EQ(ReadRaw(KeyFile("shell-password")), contentBefore);
    }
}

void chmodTo(const fs::path& file, unsigned mode) { fs::permissions(file, fs::perms(mode)); }

INSTANTIATE_TEST_SUITE_P(
    Table, SecureKeyStoreRefusedKeyFile,
    ::testing::Values(
        RefusedCase{"ReadableByOthers", [](const fs::path& f, const Bytes&) { chmodTo(f, 0644); }, "owner-only"},
        RefusedCase{"ReadableByGroup", [](const fs::path& f, const Bytes&) { chmodTo(f, 0640); }, "owner-only"},
        RefusedCase{"WritableByOthers", [](const fs::path& f, const Bytes&) { chmodTo(f, 0602); }, "owner-only"},
        RefusedCase{"TooShort",
                    [](const fs::path& f, const Bytes& key) { WriteRaw(f, Bytes(key.begin(), key.end() - 1)); },
                    "wrong size"},
        RefusedCase{"TooLong",
                    [](const fs::path& f, const Bytes& key) {
                        // One byte more than the key, 33 in place of 32, with the first 32 still
                        // correct: the size must match exactly, and extra bytes are not ignored.
                        Bytes longer = key;
                        longer.push_back(0);
                        WriteRaw(f, longer);
                    },
                    "wrong size"},
        RefusedCase{"Empty", [](const fs::path& f, const Bytes&) { WriteRaw(f, {}); }, "wrong size"},
        RefusedCase{"SymbolicLinkToAGoodKey",
                    [](const fs::path& f, const Bytes&) {
                        // The target keeps the right size and mode, so the link is the only thing
                        // left to refuse.
                        const fs::path real = f.parent_path() / "real.bin";
                        fs::rename(f, real);
                        fs::create_symlink(real, f);
                    },
                    "symbolic link"},
        RefusedCase{"ADirectory",
                    [](const fs::path& f, const Bytes&) {
                        // A directory cannot be created while the file still has that name.
                        fs::remove(f);
                        fs::create_directory(f);
                    },
                    "not a regular file"}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

struct NameCase {
    const char* label;
    std::string name;
    // Whether the name may be used; Seal and HasKey must both agree with it.
    bool valid;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class SecureKeyStoreNames : public SecureKeyStoreTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SecureKeyStoreNames, OnlySimpleNamesReachTheDirectory) {
    const auto& c = GetParam();
    const auto sealed = store.Seal(c.name, AsBytes("payload"));
    EXPECT_EQ(sealed.has_value(), c.valid);
    EXPECT_EQ(store.HasKey(c.name), c.valid);
    if (c.valid) {
        ASSERT_TRUE(sealed.has_value());
        EXPECT_TRUE(store.Open(c.name, *sealed).has_value());
        EXPECT_TRUE(fs::exists(KeyFile(c.name)));
    } else {
        // The name has to be rejected before any directory is made, which is why even the parent
        // of the key directory must be missing afterwards.
        EXPECT_TRUE(log.ContainsSubstring("secure key name refused"));
        // Nothing was written anywhere: not in the key directory, not beside it.
        EXPECT_FALSE(fs::exists(scratch / "root"));
    }
}

// The length limit is tested on both sides, 64 characters accepted and 65 refused. The name with
// an embedded zero is built with its length of 3, since otherwise it would shrink to the valid
// name "a".
INSTANTIATE_TEST_SUITE_P(
    Table, SecureKeyStoreNames,
    ::testing::Values(NameCase{"Plain", "token", true}, NameCase{"WithDotAndDash", "shell.saved-password_1", true},
                      NameCase{"Longest", std::string(64, 'k'), true}, NameCase{"TooLong", std::string(65, 'k'), false},
                      NameCase{"Empty", "", false}, NameCase{"Dot", ".", false}, NameCase{"DotDot", "..", false},
                      NameCase{"Hidden", ".token", false}, NameCase{"ParentEscape", "../token", false},
                      NameCase{"SubDirectory", "a/b", false}, NameCase{"Absolute", "/tmp/token", false},
                      NameCase{"Space", "a b", false}, NameCase{"Backslash", "a\\b", false},
                      NameCase{"EmbeddedZero", std::string("a\0b", 3), false},
                      NameCase{"NonAscii", "t\xc3\xb6ken", false}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(SecureKeyStoreTest, ConcurrentFirstSealsSettleOnOneKey) {
    constexpr int kThreads = 8;
    // Sized up front, so each thread assigns its own element and needs no lock.
    std::vector<std::optional<Bytes>> sealed(kThreads);
    {
        // The jthreads join when this block ends, so all results are in place before the loop
        // below reads them.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it while the
            // threads run.
            threads.emplace_back([this, &sealed, i] { sealed[i] = store.Seal("shared", AsBytes("payload")); });
        }
    }
    for (const auto& one : sealed) {
        ASSERT_TRUE(one.has_value());
        // A thread that had sealed with a key of its own, later replaced by the winner's, would
        // leave data that fails here.
        const auto opened = store.Open("shared", *one);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(AsText(*opened), "payload");
    }
}

}  // namespace
}  // namespace platform_secure_tests
