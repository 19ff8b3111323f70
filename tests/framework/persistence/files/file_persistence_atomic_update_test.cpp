#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/framework/persistence/files/store_fixture.h"

namespace persistence_files_tests {
namespace {

using AtomicUpdate = StoreTest;

TEST_F(AtomicUpdate, LeavesOnlyTheTargetBehind) {
    ASSERT_TRUE(store.Update("d", "f", "new file"));
    ASSERT_TRUE(store.Update("d", "f", "replaced"));
    ASSERT_TRUE(store.Update("d", "f", Bytes{1, 2, 3}));
    EXPECT_EQ(EntriesIn(base / "d"), std::set<std::string>{"f"});
    EXPECT_EQ(ReadRaw(base / "d" / "f"), (Bytes{1, 2, 3}));
}

TEST_F(AtomicUpdate, AReaderOfTheOldFileNeverSeesATornMix) {
    ASSERT_TRUE(store.Update("d", "f", "old content"));
    std::ifstream reader(base / "d" / "f", std::ios::binary);
    ASSERT_TRUE(store.Update("d", "f", "NEW"));
    // Truncating in place would show the reader "NEW" or nothing; a rename
    // leaves the reader on the complete old file.
    std::string seen(64, '\0');
    reader.read(seen.data(), static_cast<std::streamsize>(seen.size()));
    seen.resize(static_cast<std::size_t>(reader.gcount()));
    EXPECT_EQ(seen, "old content");
    EXPECT_EQ(store.Load("d", "f"), "NEW");
}

TEST_F(AtomicUpdate, KeepsThePermissionsOfTheReplacedFile) {
    ASSERT_TRUE(store.Update("d", "f", "secret"));
    fs::permissions(base / "d" / "f", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(store.Update("d", "f", "still secret"));
    EXPECT_EQ(fs::status(base / "d" / "f").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AtomicUpdate, WhenTheRenameFailsTheOldContentStaysAndNoTemporaryFileRemains) {
    // The target is a directory with content: the new file cannot take its place.
    WriteRaw(base / "d" / "f" / "inside", "old");
    EXPECT_THROW(store.Update("d", "f", "new"), fs::filesystem_error);
    EXPECT_THROW(store.Update("d", "f", Bytes{1}), fs::filesystem_error);
    EXPECT_EQ(EntriesIn(base / "d"), std::set<std::string>{"f"});
    EXPECT_EQ(ReadRaw(base / "d" / "f" / "inside"), AsBytes("old"));
}

TEST_F(AtomicUpdate, ALongFileNameStillFitsItsTemporaryName) {
    const std::string name(250, 'n');
    ASSERT_TRUE(store.Update("d", name, "x"));
    EXPECT_EQ(store.Load("d", name), "x");
    EXPECT_EQ(EntriesIn(base / "d"), std::set<std::string>{name});
}

}  // namespace
}  // namespace persistence_files_tests
