/*
 * Checks that updating the runtime manifest either succeeds in memory and on disk together or
 * changes neither. Successful updates are read back through a second store on the same file, which
 * stands for a restart. Failures come from real file-system faults, from a write function that
 * throws and from a record that cannot become JSON; after each of them the earlier manifest must
 * still be installed. The parameterised tests apply their fault only after a store has been set
 * up, and lift it again where the fault outlives the test directory.
 */
#include <csignal>
#include <ostream>
#include <stdexcept>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "tests/framework/app_manifest/manifest_store_fixture.h"

namespace app_manifest_tests {
namespace {

using RuntimeManifestUpdate = ManifestStoreTest;

// Compared with the default it changes two versions and adds a fourth list, so a stored result
// cannot be mistaken for the default.
const RuntimeManifestObject kUpdated({{"main_assets", "https://cdn.test/v2/", "1.0.1"},
                                      {"sub_assets", "https://cdn.test/v2/", "1.0.0"},
                                      {"scenes", "https://cdn.test/v2/", "2.0.0"},
                                      {"voices", "https://cdn.test/voice/", "0.9"}});

TEST_F(RuntimeManifestUpdate, StoresCompactJsonThatTheNextStartReadsBack) {
    auto store = MakeStore();
    ASSERT_TRUE(store->UpdateRuntimeManifest(kUpdated));

    EXPECT_EQ(store->GetRuntimeManifest(), kUpdated);
    EXPECT_EQ(StoredText(),
              R"({"resourceInfos":[)"
              R"({"listIdentity":"main_assets","listDownloadUrl":"https://cdn.test/v2/","listVersion":"1.0.1"},)"
              R"({"listIdentity":"sub_assets","listDownloadUrl":"https://cdn.test/v2/","listVersion":"1.0.0"},)"
              R"({"listIdentity":"scenes","listDownloadUrl":"https://cdn.test/v2/","listVersion":"2.0.0"},)"
              R"({"listIdentity":"voices","listDownloadUrl":"https://cdn.test/voice/","listVersion":"0.9"}]})");

    // A second store on the same file shares no memory with the first, so equality here proves
    // that the text alone carries the whole record.
    auto restarted = MakeStore();
    EXPECT_EQ(restarted->GetRuntimeManifest(), kUpdated);
    EXPECT_EQ(restarted->GetRuntimeManifest().ResourceVersionDescription(),
              "main_assets:1.0.1,sub_assets:1.0.0,scenes:2.0.0,voices:0.9");
}

// The asset-bundle feature changes the installed record in place and then
// hands that same record back.
TEST_F(RuntimeManifestUpdate, TheInstalledRecordChangedInPlaceIsStored) {
    auto store = MakeStore();
    RuntimeManifestObject& installed = store->GetRuntimeManifest();
    installed.resourceInfos[2].listVersion = "1.1.0";

    // The argument is a reference to the store's own record, so the update must cope with its
    // source and its destination being the same object.
    ASSERT_TRUE(store->UpdateRuntimeManifest(installed));

    EXPECT_EQ(&store->GetRuntimeManifest(), &installed) << "the record itself, not a copy";
    EXPECT_EQ(installed.ResourceVersionDescription(), "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.1.0");
    EXPECT_EQ(MakeStore()->GetRuntimeManifest(), installed);
}

// Ways the disk refuses a write while a manifest is installed and stored.
struct WriteFault {
    const char* name;
    void (*apply)(const fs::path& base);
    // Null when the fault lies wholly in the test directory and nothing in the process has to be
    // restored.
    void (*undo)();
    friend void PrintTo(const WriteFault& value, std::ostream* out) { *out << value.name; }
};

// The stored manifest goes with the directory, so after this fault there is no earlier file to
// read back.
void ReplaceDomainByAFile(const fs::path& base) {
    fs::remove_all(base / "app");
    WriteRaw(base / "app", "not a directory");
}

void ReplaceFileByADirectory(const fs::path& base) {
    fs::remove(base / "app" / "app.runtimemanifest");
    WriteRaw(base / "app" / "app.runtimemanifest" / "inside", "keeps the directory from being replaced");
}

// A file-size limit below the manifest's size fails the write like a full
// disk does, also for root; SIGXFSZ would end the process, so it is ignored.
void LimitFileSize(const fs::path&) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit drops to 16 bytes, shorter than even the opening {"resourceInfos":[ of a
    // manifest. The hard limit stays, because an unprivileged process could not raise it again.
    limit.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// The limit is lifted before the signal's default action returns, so no write in between can end
// the process. Running this twice does no harm, which matters because a test and TearDown may both
// call it.
void LiftFileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
}

class FailedWrite : public ManifestStoreTest, public ::testing::WithParamInterface<WriteFault> {
protected:
    // Runs even when an ASSERT has left the test early. The size limit belongs to the whole
    // process and would otherwise break writes in later tests.
    void TearDown() override {
        if (GetParam().undo) GetParam().undo();
    }
};

TEST_P(FailedWrite, LeavesTheInstalledManifestInMemoryAndOnDisk) {
    const RuntimeManifestObject previous({{"main_assets", "https://cdn.test/v1/", "1.0.0"}});
    auto store = MakeStore();
    ASSERT_TRUE(store->UpdateRuntimeManifest(previous));
    ParamDict& dict = store->GetParamDict();

    GetParam().apply(base);
    // Taken after the fault is applied, so the later comparison shows what the update did and not
    // what the fault did.
    const auto disk = TreeOf(base);
    // Changed in place first, as the asset-bundle feature does.
    RuntimeManifestObject& installed = store->GetRuntimeManifest();
    // These edits have already altered the installed record when the update starts. Taking them
    // back needs a source other than that record: the version must return from 2.0.0 to 1.0.0 and
    // the added "scenes" entry must go.
    installed.resourceInfos[0].listVersion = "2.0.0";
    installed.resourceInfos.push_back({"scenes", "https://cdn.test/v1/", "2.0.0"});

    EXPECT_FALSE(store->UpdateRuntimeManifest(installed));

    EXPECT_EQ(store->GetRuntimeManifest(), previous) << "changes made in place are taken back";
    EXPECT_EQ(store->GetRuntimeManifest().ResourceVersionDescription(), "main_assets:1.0.0");
    EXPECT_EQ(TreeOf(base), disk) << "no torn file and no temporary file left behind";
    EXPECT_EQ(&store->GetParamDict(), &dict);

    // Only the size limit leaves the earlier file in place; the other two faults removed it, so a
    // restart would have nothing to compare.
    if (GetParam().undo) {
        GetParam().undo();
        EXPECT_EQ(MakeStore()->GetRuntimeManifest(), previous) << "the next start reads the previous manifest";
    }
}

// Here the failing update brings a separate record and the installed one is untouched, so nothing
// has to be taken back, only not replaced.
TEST_P(FailedWrite, OfAnotherRecordLeavesTheInstalledOne) {
    auto store = MakeStore();
    GetParam().apply(base);
    EXPECT_FALSE(store->UpdateRuntimeManifest(kUpdated));
    EXPECT_EQ(store->GetRuntimeManifest(), RuntimeManifestObject::NewDefault(kHostUrl));
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedWrite,
                         ::testing::Values(WriteFault{"DomainReplacedByAFile", ReplaceDomainByAFile, nullptr},
                                           WriteFault{"FileReplacedByADirectory", ReplaceFileByADirectory, nullptr},
                                           WriteFault{"FileSizeLimit", LimitFileSize, LiftFileSizeLimit}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RuntimeManifestUpdate, AWriteFunctionThatThrowsCountsAsAFailedWrite) {
    // False during construction, so that storing the default succeeds; the lambda sees the later
    // change through its reference.
    bool failing = false;
    Store store(
        [&](const std::string&) -> bool {
            if (failing) throw std::runtime_error("disk gone");
            return true;
        },
        [] { return std::string(); }, BuildManifest<BuildManifestObject>(std::nullopt, kEngineVersion),
        [] { return RuntimeManifestObject::NewDefault(kHostUrl); });
    failing = true;

    EXPECT_FALSE(store.UpdateRuntimeManifest(kUpdated));
    EXPECT_EQ(store.GetRuntimeManifest(), RuntimeManifestObject::NewDefault(kHostUrl));
    EXPECT_TRUE(log.ContainsSubstring("runtime manifest could not be stored:disk gone"));
}

TEST_F(RuntimeManifestUpdate, ARecordThatCannotBeWrittenAsJsonIsNeitherStoredNorInstalled) {
    auto store = MakeStore();
    const std::string before = StoredText();
    // The byte 0xFF cannot occur in UTF-8, so turning the record into JSON fails before the write
    // function is reached.
    const RuntimeManifestObject invalidUtf8({{"main_assets", "https://cdn.test/\xFF/", "1.0.1"}});

    EXPECT_FALSE(store->UpdateRuntimeManifest(invalidUtf8));

    EXPECT_EQ(writes, 1) << "only the first start's default was written";
    EXPECT_EQ(StoredText(), before);
    EXPECT_EQ(store->GetRuntimeManifest(), RuntimeManifestObject::NewDefault(kHostUrl));
}

TEST_F(RuntimeManifestUpdate, RenewingWritesANewDefault) {
    WriteStored(R"({"resourceInfos":[{"listIdentity":"x","listDownloadUrl":"u","listVersion":"4"}]})");
    auto store = MakeStore();
    // What the framework's Debug_Manifest_RenewRuntimeManifest does.
    ASSERT_TRUE(store->UpdateRuntimeManifest(store->NewRuntimeManifest()));
    EXPECT_EQ(StoredText(), kDefaultStoredText);
}

}  // namespace
}  // namespace app_manifest_tests
