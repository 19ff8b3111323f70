/*
 * Exercises the file store's synchronous calls on real files: writing, appending, loading, listing
 * and deleting. Many checks go around the store, reading or planting files directly, so that a
 * mistake shared by its write and read sides still shows. The tests also fix how trouble is
 * reported: missing things give false or empty results, a domain that cannot be created gives
 * false, and a failure on the file itself is thrown as a filesystem_error.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/framework/persistence/files/store_fixture.h"

namespace persistence_files_tests {
namespace {

using SyncStore = StoreTest;

TEST_F(SyncStore, UpdatedTextIsLoadedBackAndStoredAsPlainUtf8) {
    ASSERT_TRUE(store.Update("d", "f", "abc"));
    EXPECT_EQ(store.Load("d", "f"), "abc");
    EXPECT_EQ(ReadRaw(base / "d" / "f"), (Bytes{0x61, 0x62, 0x63}));

    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本, no byte-order mark in front
    ASSERT_TRUE(store.Update("d", "f", japanese));
    EXPECT_EQ(ReadRaw(base / "d" / "f"), AsBytes(japanese));
    EXPECT_EQ(store.Load("d", "f"), japanese);
}

TEST_F(SyncStore, AppendConcatenatesAndUpdateReplacesEverything) {
    ASSERT_TRUE(store.Append("d", "text", "ab"));
    ASSERT_TRUE(store.Append("d", "text", "cd"));
    EXPECT_EQ(store.Load("d", "text"), "abcd");
    ASSERT_TRUE(store.Update("d", "text", "x"));
    EXPECT_EQ(store.Load("d", "text"), "x");

    // The zero byte comes first on purpose: code that treated the data as a C string would store
    // or load nothing.
    const Bytes first{0x00, 0xFF};
    const Bytes second{0x10};
    ASSERT_TRUE(store.Append("d", "bytes", first));
    ASSERT_TRUE(store.Append("d", "bytes", second));
    EXPECT_EQ(store.LoadAsBytes("d", "bytes"), (Bytes{0x00, 0xFF, 0x10}));
    ASSERT_TRUE(store.Update("d", "bytes", Bytes{0x7F}));
    EXPECT_EQ(store.LoadAsBytes("d", "bytes"), Bytes{0x7F});
}

TEST_F(SyncStore, MissingDomainOrFileGivesEmptyResults) {
    // "present" exists in "d", so the pair "missing"/"present" can fail only because of its
    // domain.
    WriteRaw(base / "d" / "present", "x");
    fs::create_directories(base / "d" / "a-directory");
    for (const auto& [domain, file] : {std::pair{"missing", "present"}, std::pair{"d", "missing"},
                                       std::pair{"d", "a-directory"}}) {
        SCOPED_TRACE(std::string(domain) + "/" + file);
        EXPECT_FALSE(store.IsExist(domain, file));
        EXPECT_EQ(store.Load(domain, file), "");
        EXPECT_TRUE(store.LoadAsBytes(domain, file).empty());
        EXPECT_FALSE(store.Delete(domain, file));
    }
    // The directory is empty, so a plain fs::remove would have deleted it; Delete must leave
    // anything that is not a file alone.
    EXPECT_TRUE(fs::is_directory(base / "d" / "a-directory"));
    EXPECT_FALSE(store.DeleteByDomain("missing"));
    EXPECT_TRUE(store.FileNamesInDomain("missing").empty());
}

TEST_F(SyncStore, DeleteRemovesOneFileAndDeleteByDomainTheWholeTree) {
    ASSERT_TRUE(store.Update("d", "f", "1"));
    ASSERT_TRUE(store.Update("d", "g", "2"));
    // "d/sub" is a domain of its own but lies in the tree of "d", so deleting "d" has to take it
    // along.
    ASSERT_TRUE(store.Update("d/sub", "h", "3"));

    EXPECT_TRUE(store.Delete("d", "f"));
    EXPECT_FALSE(store.IsExist("d", "f"));
    EXPECT_FALSE(store.Delete("d", "f"));
    EXPECT_TRUE(store.IsExist("d", "g"));

    EXPECT_TRUE(store.DeleteByDomain("d"));
    EXPECT_FALSE(fs::exists(base / "d"));
    EXPECT_TRUE(store.FileNamesInDomain("d").empty());
    EXPECT_FALSE(store.IsExist("d", "g"));
    EXPECT_FALSE(store.DeleteByDomain("d"));
}

TEST_F(SyncStore, FileNamesInDomainListsFullPathsOfVisibleFilesOnly) {
    ASSERT_TRUE(store.Update("d", "one", "1"));
    ASSERT_TRUE(store.Update("d", "two", "2"));
    ASSERT_TRUE(store.Update("d", ".hidden", "3"));
    fs::create_directories(base / "d" / "sub");

    std::vector<std::string> names = store.FileNamesInDomain("d");
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{(base / "d" / "one").string(), (base / "d" / "two").string()}));
}

TEST_F(SyncStore, SeveralDomainLevelsAreCreatedOnTheFirstWrite) {
    ASSERT_TRUE(store.Append("a/b/c", "f", "x"));
    EXPECT_EQ(ReadRaw(base / "a" / "b" / "c" / "f"), AsBytes("x"));
    EXPECT_TRUE(store.IsExist("a/b/c", "f"));
    EXPECT_EQ(store.FileNamesInDomain("a/b/c"), std::vector<std::string>{(base / "a/b/c" / "f").string()});
}

TEST_F(SyncStore, ADomainThatCannotBeCreatedGivesFalse) {
    WriteRaw(base / "blocked", "a file where the domain would be");
    // False rather than an exception: a regular file sits where the directory is needed, either as
    // the domain itself or, for "blocked/deeper", as its parent.
    EXPECT_FALSE(store.Append("blocked", "f", "x"));
    EXPECT_FALSE(store.Update("blocked", "f", "x"));
    EXPECT_FALSE(store.Append("blocked/deeper", "f", Bytes{1}));
    EXPECT_FALSE(store.Update("blocked/deeper", "f", Bytes{1}));
    EXPECT_EQ(ReadRaw(base / "blocked"), AsBytes("a file where the domain would be"));
}

TEST_F(SyncStore, FileSystemErrorsReachTheCaller) {
    // A file name with a sub-directory that does not exist.
    EXPECT_THROW(store.Append("d", "missing/f", "x"), fs::filesystem_error);
    // The domain "d" can be created, so the failure comes from the file step and is thrown, unlike
    // a domain that cannot be created.
    EXPECT_THROW(store.Update("d", "missing/f", "x"), fs::filesystem_error);
    EXPECT_THROW(store.Append("d", "missing/f", Bytes{1}), fs::filesystem_error);
    EXPECT_THROW(store.Update("d", "missing/f", Bytes{1}), fs::filesystem_error);
    // EntriesIn throws for a missing directory, so this also shows that "d" was created, and that
    // the failed writes left nothing in it.
    EXPECT_TRUE(EntriesIn(base / "d").empty());
}

TEST_F(SyncStore, CreateDirectoryTellsWhetherThePathIsADirectoryAfterwards) {
    EXPECT_TRUE(store.CreateDirectory(base / "x" / "y"));
    // The repeated call creates nothing and must still give true, so the result cannot simply be
    // that of fs::create_directories, which is false here.
    EXPECT_TRUE(store.CreateDirectory(base / "x" / "y"));
    WriteRaw(base / "file", "x");
    EXPECT_FALSE(store.CreateDirectory(base / "file"));
    EXPECT_FALSE(store.CreateDirectory(base / "file" / "below"));
}

}  // namespace
}  // namespace persistence_files_tests
