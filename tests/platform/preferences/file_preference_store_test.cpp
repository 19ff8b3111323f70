/*
 * Tests a preference store that keeps string pairs in memory and writes them to one file on Save.
 * Each test gets its own scratch directory, and persistence is checked by opening further stores
 * on the same path, which can know only what reached storage. Other tests look at the raw file for
 * its mode, its bytes and its neighbours, or put damaged content in its place beforehand. The last
 * one covers the order in which erase listeners run and their removal during a run.
 */
#include "platform/preferences/file_preference_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/storage/atomic_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::FilePreferenceStore;
using testing_support::LogCapture;
using testing_support::ScratchDir;

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    // An ofstream does not create missing directories, and the store has not saved anything yet
    // that would have made them.
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before a store opens it.
    std::ofstream(file, std::ios::binary) << text;
}

struct FilePreferenceStoreTest : ::testing::Test {
    ScratchDir dir;
    // Members are initialised in order of declaration, so dir has to stay above file, whose path
    // is built from it.
    std::filesystem::path file = FilePreferenceStore::DefaultFile(platform::PlatformPaths::Under(dir.Path()));
};

TEST_F(FilePreferenceStoreTest, LivesInThePlatformsOwnDirectory) {
    EXPECT_EQ(file, dir.Path() / "platform" / "preferences");
}

TEST_F(FilePreferenceStoreTest, SavedValuesComeBackInTheNextRun) {
    {
        FilePreferenceStore store(file);
        EXPECT_FALSE(store.HasKey("mirlo_email_addr"));
        store.SetString("mirlo_email_addr", "old@b.example");
        store.SetString("mirlo_email_addr", "a@b.example");
        store.SetString("empty", "");
        // The explicit length is needed: built from the literal alone, the string would end at its
        // leading zero byte and be empty.
        store.SetString("bytes", std::string("\0\xff\n", 3));
        store.SetString("gone", "x");
        store.DeleteKey("gone");
        // Deleting a key that does not exist must be harmless and must not keep the following Save
        // from succeeding.
        store.DeleteKey("never there");
        ASSERT_TRUE(store.Save());
    }
    FilePreferenceStore next(file);
    EXPECT_EQ(next.GetString("mirlo_email_addr"), "a@b.example");
    EXPECT_EQ(next.GetString("empty"), "");
    // An empty value is still a value. GetString returns an empty string for it but nullopt for
    // the deleted key, and HasKey must agree.
    EXPECT_TRUE(next.HasKey("empty"));
    EXPECT_EQ(next.GetString("bytes"), std::string("\0\xff\n", 3));
    EXPECT_EQ(next.GetString("gone"), std::nullopt);
}

TEST_F(FilePreferenceStoreTest, NothingReachesStorageBeforeSave) {
    FilePreferenceStore store(file);
    store.SetString("k", "v");
    EXPECT_FALSE(std::filesystem::exists(file));
    // The first store already holds the value in memory, so only a second one can show that
    // storage does not have it.
    EXPECT_EQ(FilePreferenceStore(file).GetString("k"), std::nullopt);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(FilePreferenceStore(file).GetString("k"), "v");
}

TEST_F(FilePreferenceStoreTest, SaveReplacesTheFileWholeAndOwnerOnly) {
    FilePreferenceStore store(file);
    store.SetString("k", "first");
    ASSERT_TRUE(store.Save());
    // A link to the old file keeps the old content: the new one was written
    // beside it and renamed over it, never written into it.
    const auto oldLink = dir / "old-preferences";
    std::filesystem::create_hard_link(file, oldLink);
    const std::string before = readText(oldLink);
    store.SetString("k", "second, and longer than the first");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(readText(oldLink), before);
    EXPECT_NE(readText(file), before);
    EXPECT_EQ(FilePreferenceStore(file).GetString("k"), "second, and longer than the first");

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the nine permission bits; 0600 is read and write
    // for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"preferences"}) << "no temporary file is left behind";
}

TEST_F(FilePreferenceStoreTest, AFailedSaveSaysSo) {
    // A directory with something in it takes the place of the preferences file, so no regular file
    // can be renamed over it and Save has to fail.
    std::filesystem::create_directories(file / "in-the-way");
    LogCapture log;
    FilePreferenceStore store(file);
    store.SetString("k", "v");
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(log.ContainsSubstring("FilePreferenceStore: cannot write preferences"));
    EXPECT_EQ(store.GetString("k"), "v") << "the values stay in memory";
}

TEST_F(FilePreferenceStoreTest, AnUnreadableFileStartsEmptyAndIsReplacedOnSave) {
    // The second content has the right first line and then a count of 5 with no entries behind it,
    // 7 + 4 = 11 bytes. A file that exists but is empty counts as unreadable too. Each round
    // overwrites what the round before saved, so "k" is gone again when the new store starts.
    for (const std::string& content : {std::string("garbage"), std::string("VSMAP1\n\x05\0\0\0", 11), std::string()}) {
        writeText(file, content);
        LogCapture log;
        FilePreferenceStore store(file);
        EXPECT_FALSE(store.HasKey("k"));
        EXPECT_TRUE(log.ContainsSubstring("FilePreferenceStore: unreadable preferences, starting empty"));
        store.SetString("k", "v");
        ASSERT_TRUE(store.Save());
        EXPECT_EQ(FilePreferenceStore(file).GetString("k"), "v");
    }
}

TEST_F(FilePreferenceStoreTest, DeleteAllErasesEveryKeyInStorageAtOnce) {
    FilePreferenceStore store(file);
    store.SetString("mirlo_email_addr", "a@b.example");
    store.SetString("mirlo_pass_word", "clear-from-an-old-build");
    store.SetString("other_setting", "1");
    ASSERT_TRUE(store.Save());
    store.SetString("unsaved", "x");
    // No Save follows, so DeleteAll itself has to clear the file. The loop checks both this store
    // and a fresh one, and includes a key that was never saved.
    store.DeleteAll();
    for (const char* key : {"mirlo_email_addr", "mirlo_pass_word", "other_setting", "unsaved"}) {
        EXPECT_FALSE(store.HasKey(key)) << key;
        EXPECT_FALSE(FilePreferenceStore(file).HasKey(key)) << key;
    }
    // Looks at the raw bytes, because a key could be missing from the decoded map while its value
    // still stood in the file.
    EXPECT_EQ(readText(file).find("clear-from-an-old-build"), std::string::npos);
}

TEST_F(FilePreferenceStoreTest, EraseListenersRunAfterTheStoreIsEmpty) {
    FilePreferenceStore store(file);
    store.SetString("k", "v");
    std::vector<std::string> heard;
    // Declared ahead of the first listener, which captures it by reference. The real id is
    // assigned further down, before DeleteAll runs the listener that reads it.
    platform::PreferenceStore::ListenerId second = 0;
    const auto first = store.AddEraseListener([&] {
        // The recorded text depends on what the store holds at this moment, so a listener called
        // before the erase would show up in the comparison below.
        heard.push_back(store.HasKey("k") ? "first saw k" : "first");
        store.RemoveEraseListener(second);  // a removed listener does not run, even mid-way
    });
    second = store.AddEraseListener([&] { heard.push_back("second"); });
    const auto third = store.AddEraseListener([&] { heard.push_back("third"); });
    store.DeleteAll();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}));

    heard.clear();
    store.RemoveEraseListener(first);
    store.RemoveEraseListener(third);
    store.DeleteAll();
    EXPECT_TRUE(heard.empty());
}

}  // namespace
