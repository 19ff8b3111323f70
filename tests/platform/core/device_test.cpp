/*
 * Covers GUIDs, the stored device identifier, the layout of platform paths and atomic file writes.
 * The tests that touch files use a scratch directory each, and persistence is shown by building a
 * second object over the same directory.
 */
#include "platform/device/device.h"

#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/device/guid.h"
#include "platform/storage/atomic_file.h"
#include "platform/storage/platform_paths.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(Guid, HyphenatedLowerCaseVersion4AndUnique) {
    // The third group starts with the version digit 4; the fourth starts with 8, 9, a or b, the
    // digits whose top two bits are 10.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto guid = platform::NewGuid();
        ASSERT_TRUE(std::regex_match(guid, form)) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Device, IdentifierIsMadeOnceAndKeptAcrossRuns) {
    testing_support::ScratchDir dir;
    std::string first = *platform::Device(dir.Path()).UniqueIdentifier();
    // Each Device is a new object, so an equal identifier must have come from the directory. The
    // Absent setting below yields none even though one is stored there.
    EXPECT_EQ(platform::Device(dir.Path()).UniqueIdentifier(), first);
    EXPECT_EQ(platform::Device(dir.Path(), platform::Device::Identifier::Absent).UniqueIdentifier(), std::nullopt);
}

TEST(Device, CorruptIdentifierFileIsReplaced) {
    testing_support::ScratchDir dir;
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // device reads it.
    std::ofstream(dir / "device_id") << "garbage";
    auto id = platform::Device(dir.Path()).UniqueIdentifier();
    ASSERT_TRUE(id);
    // 32 hex digits and 4 hyphens make 36, while "garbage" has 7 characters.
    EXPECT_EQ(id->size(), 36u);
}

TEST(PlatformPaths, PlatformFilesAreNeverInsideTheDataDirectory) {
    auto paths = platform::PlatformPaths::Under("/r");
    auto rel = std::filesystem::relative(paths.platformOwn, paths.persistentData);
    // A relative path starts with ".." exactly when it has to leave its base directory.
    EXPECT_EQ(*rel.begin(), "..");
    rel = std::filesystem::relative(paths.secureKeys, paths.persistentData);
    EXPECT_EQ(*rel.begin(), "..");
}

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryBehind) {
    testing_support::ScratchDir dir;
    auto target = dir / "sub" / "file";
    std::vector<std::uint8_t> one{1, 2, 3}, two{9};
    // "sub" does not exist yet, so the write has to create it.
    ASSERT_TRUE(platform::WriteFileAtomically(target, one));
    ASSERT_TRUE(platform::WriteFileAtomically(target, two, platform::FileMode::OwnerOnly));
    EXPECT_EQ(platform::ReadWholeFile(target), two);
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "sub")) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::none);
}

TEST(AtomicFile, FailedReplaceKeepsTheOldTarget) {
    testing_support::ScratchDir dir;
    // A directory with something in it cannot be replaced by a file, which makes the last step of
    // the write fail.
    std::filesystem::create_directories(dir / "target" / "child");
    std::vector<std::uint8_t> bytes{1};
    EXPECT_FALSE(platform::WriteFileAtomically(dir / "target", bytes));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "child"));
    EXPECT_EQ(platform::ReadWholeFile(dir / "missing"), std::nullopt);
}

TEST(AtomicFile, ReadingADirectoryFindsNothingInsteadOfThrowing) {
    testing_support::ScratchDir dir;
    EXPECT_EQ(platform::ReadWholeFile(dir.Path()), std::nullopt);
}

}  // namespace
