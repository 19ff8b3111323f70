#include <sys/stat.h>

#include <chrono>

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

// A temporary file as an interrupted replace leaves it, last written `age` ago.
void LeaveTemporary(const fs::path& path, std::chrono::seconds age) {
    WriteRaw(path, "half written");
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST_F(AtomicUpdate, TheFirstWriteIntoADomainRemovesTemporariesOfInterruptedReplaces) {
    using std::chrono::hours;
    using std::chrono::seconds;
    const fs::path d = base / "d";
    LeaveTemporary(d / ".f.0123456789abcdef.tmp", hours(1));       // before this process: stale
    LeaveTemporary(d / ".other.fedcba9876543210.tmp", hours(30));  // of another file: stale too
    LeaveTemporary(d / ".f.00000000000000aa.tmp", seconds(0));     // could be a write of this process
    LeaveTemporary(d / ".f.0123456789ABCDEF.tmp", hours(1));       // not a name the replace makes
    LeaveTemporary(d / ".keep", hours(1));
    LeaveTemporary(d / "f.0123456789abcdef.tmp", hours(1));        // not hidden: a file of the caller
    LeaveTemporary(base / "e" / ".f.0123456789abcdef.tmp", hours(1));  // another domain, not written

    ASSERT_TRUE(store.Append("d", "g", "x"));
    EXPECT_EQ(EntriesIn(d), (std::set<std::string>{".f.00000000000000aa.tmp", ".f.0123456789ABCDEF.tmp", ".keep",
                                                    "f.0123456789abcdef.tmp", "g"}));
    EXPECT_TRUE(fs::exists(base / "e" / ".f.0123456789abcdef.tmp"));

    // Once per domain: a temporary appearing later stays until the next run.
    LeaveTemporary(d / ".g.1111111111111111.tmp", hours(2));
    ASSERT_TRUE(store.Update("d", "g", "y"));
    EXPECT_TRUE(fs::exists(d / ".g.1111111111111111.tmp"));

    // An asynchronous write sweeps its domain as well.
    Outcome update;
    store.Update("e", "new", AsBytes("z"), update.Succeeded(), update.Failed());
    Settle();
    EXPECT_TRUE(update.SucceededOnce());
    EXPECT_EQ(EntriesIn(base / "e"), std::set<std::string>{"new"});
}

}  // namespace
}  // namespace persistence_files_tests
