#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "tests/framework/auth/token_store/token_store_fixture.h"

namespace token_store_tests {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

struct TokenCase {
    const char* label;
    std::string token;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.label; }

class TokenStoreRoundTrip : public TokenStoreTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenStoreRoundTrip, LoadGivesTheSavedTokenWhichTheFileHidesBehindTheHeader) {
    const std::string token = Use(GetParam().token);
    ASSERT_TRUE(tokens.Save(token));
    EXPECT_TRUE(tokens.Exists());
    EXPECT_EQ(tokens.Load(), token);

    const std::string content = ReadRaw(TokenFile());
    EXPECT_EQ(content.substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(content.size(), kHeader.size() + kNonce + token.size() + kTag);
    if (token.size() >= 4) {
        EXPECT_EQ(content.find(token), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenStoreRoundTrip,
    ::testing::Values(TokenCase{"Plain", "token-1"},
                      TokenCase{"SignedThreeParts", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl"},
                      TokenCase{"Utf8", "t\xc3\xb6ken-\xe3\x83\x88"}, TokenCase{"Empty", ""},
                      TokenCase{"LooksProtected", kHeader + "abc"}, TokenCase{"Long", std::string(8192, 'z')}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(TokenStoreTest, SaveReplacesTheTokenAndLeavesOneFile) {
    ASSERT_TRUE(tokens.Save(Use("first-token")));
    ASSERT_TRUE(tokens.Save(Use("second-token")));
    EXPECT_EQ(tokens.Load(), "second-token");
    EXPECT_EQ(files.FileNamesInDomain("framework"), std::vector<std::string>{TokenFile().string()});
}

TEST_F(TokenStoreTest, DeleteRemovesTheFileOnce) {
    ASSERT_TRUE(tokens.Save(Use("token-1")));
    EXPECT_TRUE(tokens.Delete());
    EXPECT_FALSE(tokens.Exists());
    EXPECT_FALSE(fs::exists(TokenFile()));
    EXPECT_EQ(tokens.Load(), std::nullopt);
    EXPECT_FALSE(tokens.Delete());
}

TEST_F(TokenStoreTest, WithoutAFileNothingIsLoadedAndSanitizeDoesNothing) {
    EXPECT_FALSE(tokens.Exists());
    EXPECT_EQ(tokens.Load(), std::nullopt);
    tokens.Sanitize();
    EXPECT_FALSE(fs::exists(DataDir() / "framework"));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(TokenStoreTest, SanitizeLeavesAGoodFileAsItIs) {
    ASSERT_TRUE(tokens.Save(Use("token-1")));
    const std::string before = ReadRaw(TokenFile());
    log.Clear();
    tokens.Sanitize();
    EXPECT_EQ(ReadRaw(TokenFile()), before);
    EXPECT_TRUE(log.Lines().empty());
}

// Each case spoils a protected file; it must then read as no token, and
// Sanitize must remove it and say so without showing any of it.
struct DamageCase {
    const char* label;
    std::function<std::string(std::string content)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class TokenStoreDamagedFile : public TokenStoreTest, public ::testing::WithParamInterface<DamageCase> {};

std::string flipAt(std::string content, std::size_t at) {
    if (at < content.size()) content[at] = static_cast<char>(content[at] ^ 0x01);
    return content;
}

TEST_P(TokenStoreDamagedFile, IsUnreadableAndSanitizeRemovesItWithoutShowingIt) {
    const std::string token = Use("the-secret-token-value");
    ASSERT_TRUE(tokens.Save(token));
    const std::string damaged = GetParam().damage(ReadRaw(TokenFile()));
    WriteRaw(TokenFile(), damaged);

    EXPECT_EQ(tokens.Load(), std::nullopt);
    EXPECT_TRUE(tokens.Exists());

    tokens.Sanitize();
    EXPECT_FALSE(tokens.Exists());
    EXPECT_TRUE(log.Contains("stored token cannot be decrypted (key lost or file changed); removed."));
    // Neither the token nor the file's bytes are shown.
    if (damaged.size() >= kHeader.size() + 8) {
        EXPECT_FALSE(log.ContainsSubstring(damaged.substr(kHeader.size(), 8)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenStoreDamagedFile,
    ::testing::Values(DamageCase{"MagicByte", [](std::string c) { return flipAt(std::move(c), 0); }},
                      DamageCase{"VersionByte", [](std::string c) { return flipAt(std::move(c), 4); }},
                      DamageCase{"NonceByte", [](std::string c) { return flipAt(std::move(c), 5); }},
                      DamageCase{"CiphertextByte", [](std::string c) { return flipAt(std::move(c), 5 + kNonce); }},
                      DamageCase{"TagByte", [](std::string c) { return flipAt(c, c.size() - 1); }},
                      DamageCase{"CutShort", [](std::string c) { return c.substr(0, c.size() - 1); }},
                      DamageCase{"ByteAppended", [](std::string c) { return c + '\0'; }},
                      DamageCase{"HeaderOnly", [](std::string c) { return c.substr(0, kHeader.size()); }}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

struct KeyLossCase {
    const char* label;
    std::function<void(const fs::path& keyFile)> lose;
};

void PrintTo(const KeyLossCase& c, std::ostream* os) { *os << c.label; }

class TokenStoreLostKey : public TokenStoreTest, public ::testing::WithParamInterface<KeyLossCase> {};

TEST_P(TokenStoreLostKey, MakesTheTokenUnreadableAndSanitizeRemovesIt) {
    ASSERT_TRUE(tokens.Save(Use("token-before-loss")));
    GetParam().lose(KeyFile());

    EXPECT_EQ(tokens.Load(), std::nullopt);
    tokens.Sanitize();
    EXPECT_FALSE(tokens.Exists());
    EXPECT_TRUE(log.Contains("stored token cannot be decrypted (key lost or file changed); removed."));

    // The next boot saves a fresh token under a fresh key.
    ASSERT_TRUE(tokens.Save(Use("token-after-loss")));
    EXPECT_EQ(tokens.Load(), "token-after-loss");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenStoreLostKey,
    ::testing::Values(KeyLossCase{"KeyFileRemoved", [](const fs::path& key) { fs::remove(key); }},
                      KeyLossCase{"KeyDirectoryRemoved", [](const fs::path& key) { fs::remove_all(key.parent_path()); }},
                      KeyLossCase{"KeyReplaced",
                                  [](const fs::path& key) {
                                      WriteRaw(key, std::string(32, 'k'));
                                      fs::permissions(key, fs::perms(0600));
                                  }}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(TokenStoreTest, APlainFileFromBeforeIsReadAndTheNextSaveProtectsIt) {
    const std::string legacy = Use("legacy-plain-token");
    WriteRaw(TokenFile(), legacy);
    EXPECT_TRUE(tokens.Exists());
    EXPECT_EQ(tokens.Load(), legacy);
    EXPECT_EQ(ReadRaw(TokenFile()), legacy);  // reading changes nothing

    const std::string fresh = Use("fresh-token");
    ASSERT_TRUE(tokens.Save(fresh));
    const std::string content = ReadRaw(TokenFile());
    EXPECT_EQ(content.substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(content.find(legacy), std::string::npos);
    EXPECT_EQ(content.find(fresh), std::string::npos);
    EXPECT_EQ(tokens.Load(), fresh);
}

TEST_F(TokenStoreTest, SanitizeRewritesAPlainFileProtected) {
    const std::string legacy = Use("legacy-plain-token\n");
    WriteRaw(TokenFile(), legacy);
    tokens.Sanitize();

    const std::string content = ReadRaw(TokenFile());
    EXPECT_EQ(content.substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(content.find("legacy-plain-token"), std::string::npos);
    EXPECT_EQ(tokens.Load(), legacy);
    EXPECT_TRUE(log.Contains("stored token rewritten protected."));
}

TEST_F(TokenStoreTest, KeyIsOwnerOnlyAndOutsideTheDataDirectory) {
    ASSERT_TRUE(tokens.Save(Use("token-1")));
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_EQ(ModeOf(KeyDir()), 0700u);
    const auto relative = fs::relative(fs::canonical(KeyDir()), fs::canonical(DataDir()));
    EXPECT_EQ(*relative.begin(), "..");
    // The data directory holds the token file and nothing else.
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(DataDir())) entries.push_back(entry.path().string());
    EXPECT_EQ(entries, (std::vector<std::string>{(DataDir() / "framework").string(), TokenFile().string()}));
}

TEST_F(TokenStoreTest, AKeyFileWithWrongPermissionsIsRefusedAndNothingIsSavedInTheClear) {
    const std::string token = Use("token-kept");
    ASSERT_TRUE(tokens.Save(token));
    const std::string before = ReadRaw(TokenFile());
    fs::permissions(KeyFile(), fs::perms(0644));

    EXPECT_EQ(tokens.Load(), std::nullopt);
    EXPECT_FALSE(tokens.Save(Use("token-refused")));
    EXPECT_EQ(ReadRaw(TokenFile()), before);
    EXPECT_TRUE(log.ContainsSubstring("secure key \"token\" refused"));
    EXPECT_TRUE(log.Contains("token could not be protected; not saved."));
    EXPECT_TRUE(log.Contains("token kept in memory for this run; it is stored again at the next chance."));

    // The refused token is the newest: it is what Load gives, and, with the
    // mode repaired, what the next Load stores.
    EXPECT_EQ(tokens.Load(), "token-refused");
    EXPECT_EQ(ReadRaw(TokenFile()), before);
    fs::permissions(KeyFile(), fs::perms(0600));
    EXPECT_EQ(tokens.Load(), "token-refused");
    EXPECT_NE(ReadRaw(TokenFile()), before);
    VelderFramework::TokenStore nextRun{files, keys};
    EXPECT_EQ(nextRun.Load(), "token-refused");
}

}  // namespace
}  // namespace token_store_tests
