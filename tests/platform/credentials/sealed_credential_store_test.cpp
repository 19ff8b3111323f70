/*
 * Checks that passwords are kept sealed on disk, survive a restart and never show up in clear
 * text. An AppRun joins preferences, key store and credential store over one set of paths, so
 * making another one plays the next start of the app. The credential store reads its own file
 * first and falls back to a clear value in the preferences, which the next Save removes. Erasing
 * all preferences erases the stored credentials as well. After each test the fixture searches the
 * captured log for both secrets.
 */
#include "platform/credentials/sealed_credential_store.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/preferences/file_preference_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::FilePreferenceStore;
using platform::SealedCredentialStore;
using platform::SecureKeyStore;
using testing_support::LogCapture;
using testing_support::ScratchDir;

const std::string kKey = "mirlo_pass_word";
const std::string kPassword = "hunter2-sealed-secret";
const std::string kOldClear = "old-build-clear-secret";

// Reads the file byte for byte. A missing file gives an empty string, since the stream then has
// nothing to deliver.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run of the app: its preference store, key store and credential store.
struct AppRun {
    explicit AppRun(const platform::PlatformPaths& paths)
        : preferences(FilePreferenceStore::DefaultFile(paths)),
          keys(paths.secureKeys),
          credentials(keys, SealedCredentialStore::DefaultFile(paths), preferences) {}
    // The credential store is built on the other two, so it must stay declared last: it is then
    // constructed after them and destroyed before them, while the preferences it listens to still
    // exist.
    FilePreferenceStore preferences;
    SecureKeyStore keys;
    SealedCredentialStore credentials;
};

struct SealedCredentialStoreTest : ::testing::Test {
    ScratchDir dir;
    platform::PlatformPaths paths = platform::PlatformPaths::Under(dir.Path());
    std::filesystem::path file = SealedCredentialStore::DefaultFile(paths);
    LogCapture log;

    // Runs after every test in the fixture, so a new test gets the check on the log without asking
    // for it.
    void TearDown() override {
        for (const auto& secret : {kPassword, kOldClear})
            EXPECT_FALSE(log.ContainsSubstring(secret)) << "a secret reached the log";
    }

    // Everything on disk, keys included, must be free of the clear secret.
    void expectNoClearCopyOnDisk(const std::string& secret) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
            if (entry.is_regular_file()) {
                EXPECT_EQ(readText(entry.path()).find(secret), std::string::npos) << entry.path();
            }
    }
};

TEST_F(SealedCredentialStoreTest, ASavedPasswordComesBackInTheNextRunSealed) {
    {
        AppRun run(paths);
        EXPECT_EQ(run.credentials.Load(kKey), std::nullopt);
        ASSERT_TRUE(run.credentials.Save(kKey, kPassword));
        EXPECT_EQ(run.credentials.Load(kKey), kPassword);
    }
    // The first run has ended with its block, so the password can only come from disk.
    AppRun next(paths);
    EXPECT_EQ(next.credentials.Load(kKey), kPassword);
    EXPECT_EQ(file, dir.Path() / "platform" / "credentials");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, and 0600 lets only
    // the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    expectNoClearCopyOnDisk(kPassword);
}

TEST_F(SealedCredentialStoreTest, AnAbsentPasswordClearsTheStoredOne) {
    AppRun run(paths);
    ASSERT_TRUE(run.credentials.Save(kKey, kPassword));
    // A second key shows that clearing one password leaves the others alone, both in this run and
    // in a newly started one.
    ASSERT_TRUE(run.credentials.Save("other", std::string_view("kept")));
    ASSERT_TRUE(run.credentials.Save(kKey, std::nullopt));
    EXPECT_EQ(run.credentials.Load(kKey), std::nullopt);
    EXPECT_EQ(AppRun(paths).credentials.Load(kKey), std::nullopt);
    EXPECT_EQ(AppRun(paths).credentials.Load("other"), "kept");
    ASSERT_TRUE(run.credentials.Save("other", std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing stored, no file";
    // No file is left at this point, and clearing a key that was never stored still counts as
    // success.
    EXPECT_TRUE(run.credentials.Save("never stored", std::nullopt));
}

TEST_F(SealedCredentialStoreTest, AClearValueOfAnEarlierBuildIsAFallbackUntilTheNextSave) {
    {
        // Plays the earlier build: it writes the password in clear to the preferences file and is
        // gone before the new run opens that file.
        FilePreferenceStore old(FilePreferenceStore::DefaultFile(paths));
        old.SetString(kKey, kOldClear);
        old.SetString("mirlo_email_addr", "a@b.example");
        ASSERT_TRUE(old.Save());
    }
    AppRun run(paths);
    EXPECT_EQ(run.credentials.Load(kKey), kOldClear);

    ASSERT_TRUE(run.credentials.Save(kKey, kPassword));
    EXPECT_EQ(run.credentials.Load(kKey), kPassword);
    EXPECT_FALSE(run.preferences.HasKey(kKey));
    EXPECT_EQ(run.preferences.GetString("mirlo_email_addr"), "a@b.example") << "other preferences stay";
    // Removed from storage at once, not only in memory.
    expectNoClearCopyOnDisk(kOldClear);
    EXPECT_EQ(AppRun(paths).credentials.Load(kKey), kPassword);
}

TEST_F(SealedCredentialStoreTest, ClearingAlsoRemovesTheClearFallback) {
    AppRun run(paths);
    // Set in memory only and never saved by the test, so the clearing must drop the pending value
    // as well as keep it off the disk.
    run.preferences.SetString(kKey, kOldClear);
    ASSERT_TRUE(run.credentials.Save(kKey, std::nullopt));
    EXPECT_EQ(run.credentials.Load(kKey), std::nullopt);
    expectNoClearCopyOnDisk(kOldClear);
}

TEST_F(SealedCredentialStoreTest, ASealedValueWinsOverAClearOne) {
    AppRun run(paths);
    ASSERT_TRUE(run.credentials.Save(kKey, kPassword));
    // Has to come after the Save above, which would otherwise remove the clear value and leave
    // nothing to compete with the sealed one.
    run.preferences.SetString(kKey, kOldClear);  // written back by an old build
    EXPECT_EQ(run.credentials.Load(kKey), kPassword);
}

TEST_F(SealedCredentialStoreTest, ErasingThePreferencesErasesThePassword) {
    AppRun run(paths);
    ASSERT_TRUE(run.credentials.Save(kKey, kPassword));
    run.preferences.SetString("mirlo_email_addr", "a@b.example");
    run.preferences.SetString(kKey, kOldClear);
    // Puts the preferences on disk, so that the next run can show they were erased there too.
    ASSERT_TRUE(run.preferences.Save());

    run.preferences.DeleteAll();
    // Neither source may answer: the sealed value is erased and the clear fallback went with the
    // other preferences.
    EXPECT_EQ(run.credentials.Load(kKey), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
    AppRun next(paths);
    EXPECT_EQ(next.credentials.Load(kKey), std::nullopt);
    EXPECT_FALSE(next.preferences.HasKey("mirlo_email_addr"));
}

TEST_F(SealedCredentialStoreTest, StopsListeningWhenGone) {
    FilePreferenceStore preferences(FilePreferenceStore::DefaultFile(paths));
    SecureKeyStore keys(paths.secureKeys);
    {
        // Lives in an inner block so that it is destroyed before the preferences, which then still
        // have DeleteAll to announce.
        SealedCredentialStore credentials(keys, file, preferences);
        ASSERT_TRUE(credentials.Save(kKey, kPassword));
    }
    preferences.DeleteAll();  // must not reach the destroyed store
    // A listener left behind would have removed the file, as the test above shows for a living
    // store.
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(SealedCredentialStoreTest, ContentThatCannotBeOpenedReadsAsNone) {
    {
        AppRun run(paths);
        ASSERT_TRUE(run.credentials.Save(kKey, kPassword));
    }
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Each case starts from this copy, because every round of the loop ends by saving a new file.
    const auto original = readText(file);
    const Case cases[] = {{"one byte changed",
                           [&] {
                               auto bytes = original;
                               // Changes one bit in the middle and keeps the length, so only a
                               // check of the content itself can notice.
                               bytes[bytes.size() / 2] ^= 0x01;
                               std::ofstream(file, std::ios::binary) << bytes;
                           }},
                          {"truncated", [&] { std::ofstream(file, std::ios::binary) << original.substr(0, 10); }},
                          {"key lost", [&] {
                               // Puts the intact sealed file back first, so the missing key is the
                               // only reason it cannot be opened. This case comes last because the
                               // other two need the original key in place to test damaged content
                               // alone.
                               std::ofstream(file, std::ios::binary) << original;
                               std::filesystem::remove_all(paths.secureKeys);
                           }}};
    for (const auto& c : cases) {
        c.spoil();
        // Without this, the message logged in an earlier round would satisfy the check for this
        // one.
        log.Clear();
        AppRun run(paths);
        EXPECT_EQ(run.credentials.Load(kKey), std::nullopt) << c.name;
        EXPECT_TRUE(log.ContainsSubstring("SealedCredentialStore: stored credentials cannot be opened")) << c.name;
        // A later save starts afresh and works again.
        ASSERT_TRUE(run.credentials.Save(kKey, kPassword)) << c.name;
        // Loads through another new run, which shows that the fresh save reached the disk and can
        // be opened again.
        EXPECT_EQ(AppRun(paths).credentials.Load(kKey), kPassword) << c.name;
    }
}

TEST_F(SealedCredentialStoreTest, AFailedSaveKeepsWhatWasStoredAndSaysSo) {
    AppRun run(paths);
    ASSERT_TRUE(run.credentials.Save(kKey, kPassword));
    // The credentials file cannot be replaced while a directory stands in its way.
    std::filesystem::remove(file);
    // Creates the credentials path itself as a directory with a child, which a file cannot
    // replace.
    std::filesystem::create_directories(file / "in-the-way");
    run.preferences.SetString(kKey, kOldClear);
    EXPECT_FALSE(run.credentials.Save(kKey, std::string_view("new-secret")));
    EXPECT_TRUE(log.ContainsSubstring("SealedCredentialStore: cannot write stored credentials"));
    EXPECT_FALSE(log.ContainsSubstring("new-secret"));
    // The file is gone, so the old password comes from memory: a failed save must not leave the
    // new secret or nothing in its place.
    EXPECT_EQ(run.credentials.Load(kKey), kPassword);
    EXPECT_FALSE(run.preferences.HasKey(kKey)) << "the clear copy goes whatever the outcome";
}

}  // namespace
