/*
 * Checks what a manifest store installs when it loads its runtime manifest, and what it does to
 * the stored file on the way. A readable manifest is taken as it is and not rewritten; a missing,
 * empty or malformed one is replaced by the default, in memory and on disk. When the read itself
 * fails, the default is installed in memory and the file is left alone. Most tests put a text in
 * place with WriteStored before MakeStore, because the load happens during construction, and then
 * compare the record, the stored text and the number of writes.
 */
#include <ostream>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/framework/app_manifest/manifest_store_fixture.h"

namespace app_manifest_tests {
namespace {

using RuntimeManifestLoading = ManifestStoreTest;

TEST_F(RuntimeManifestLoading, FirstStartWritesTheDefaultManifestAndDescribesItsThreeLists) {
    auto store = MakeStore();

    EXPECT_EQ(StoredText(), kDefaultStoredText);
    EXPECT_EQ(store->GetRuntimeManifest(), RuntimeManifestObject::NewDefault(kHostUrl));
    EXPECT_EQ(store->GetRuntimeManifest().ResourceVersionDescription(),
              "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0");
}

// An empty text takes the same path as a missing file, and no warning is asked for here, unlike
// for the malformed texts below.
TEST_F(RuntimeManifestLoading, AnEmptyStoredFileIsReplacedByTheDefault) {
    WriteStored("");
    auto store = MakeStore();
    EXPECT_EQ(StoredText(), kDefaultStoredText);
    EXPECT_EQ(store->GetRuntimeManifest().resourceInfos.size(), 3u);
}

struct StoredCase {
    const char* name;
    std::string text;
    RuntimeManifestObject expected;
    // GoogleTest finds this friend through argument-dependent lookup and prints the case name
    // instead of the raw bytes of the struct.
    friend void PrintTo(const StoredCase& value, std::ostream* out) { *out << value.name; }
};

// GetParam() supplies the text to store and the record it must yield; the fixture supplies the
// file and the write counter.
class StoredManifest : public ManifestStoreTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredManifest, IsReadAsItStandsAndLeftUntouched) {
    WriteStored(GetParam().text);
    auto store = MakeStore();
    EXPECT_EQ(store->GetRuntimeManifest(), GetParam().expected) << "nothing is merged with the defaults";
    EXPECT_EQ(StoredText(), GetParam().text);
    // Comparing the text alone would miss a rewrite with identical bytes, so the counter has to be
    // zero as well.
    EXPECT_EQ(writes, 0);
}

// The accepted texts vary in layout: one list instead of the default three, an empty array, and
// members in another order with unknown ones ("note", "extra") that are ignored. The non-ASCII
// identity is spelled as its three UTF-8 bytes. The lambda turns each name into the test's suffix,
// so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredManifest,
    ::testing::Values(
        StoredCase{"OneList",
                   R"({"resourceInfos":[{"listIdentity":"main_assets","listDownloadUrl":"https://cdn.test/a/","listVersion":"3.2.1"}]})",
                   RuntimeManifestObject({{"main_assets", "https://cdn.test/a/", "3.2.1"}})},
        StoredCase{"NoLists", R"({"resourceInfos":[]})", RuntimeManifestObject()},
        StoredCase{"IndentedWithUnknownMembers",
                   "{\n  \"resourceInfos\": [\n    {\"listVersion\": \"2\", \"listIdentity\": \"scenes\",\n"
                   "     \"listDownloadUrl\": \"u\", \"note\": 1}\n  ],\n  \"extra\": true\n}\n",
                   RuntimeManifestObject({{"scenes", "u", "2"}})},
        StoredCase{"NonAsciiText",
                   "{\"resourceInfos\":[{\"listIdentity\":\"\xE6\x97\xA5\",\"listDownloadUrl\":\"u\",\"listVersion\":\"1\"}]}",
                   RuntimeManifestObject({{"\xE6\x97\xA5", "u", "1"}})}),
    [](const auto& param) { return std::string(param.param.name); });

struct MalformedCase {
    const char* name;
    std::string text;
    friend void PrintTo(const MalformedCase& value, std::ostream* out) { *out << value.name; }
};

class MalformedStoredManifest : public ManifestStoreTest, public ::testing::WithParamInterface<MalformedCase> {};

// Nothing in such a text can be trusted, so it is treated like a missing one
// rather than kept: the store's file always holds a manifest.
TEST_P(MalformedStoredManifest, IsReplacedByTheDefaultWithAWarning) {
    WriteStored(GetParam().text);
    auto store = MakeStore();
    EXPECT_EQ(store->GetRuntimeManifest(), RuntimeManifestObject::NewDefault(kHostUrl));
    EXPECT_EQ(StoredText(), kDefaultStoredText);
    // The warning sets this case apart from a first start, which ends with the same record and the
    // same file.
    EXPECT_TRUE(log.ContainsSubstring("stored runtime manifest is not valid, replaced by the default:"));
}

// The cases fail at different depths: text that does not parse, valid JSON of the wrong type at
// the top, a missing or mistyped resourceInfos, and a bad entry inside it. In TrailingGarbage the
// first object would be a valid manifest by itself, so the parser must insist on reaching the end
// of the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedStoredManifest,
    ::testing::Values(MalformedCase{"Truncated", R"({"resourceInfos":[{"listIdentity":"ma)"},
                      MalformedCase{"NotJson", "resourceInfos=main_assets"},
                      MalformedCase{"OnlyWhiteSpace", " \n\t"},
                      MalformedCase{"Null", "null"},
                      MalformedCase{"Array", "[]"},
                      MalformedCase{"NoResourceInfos", "{}"},
                      MalformedCase{"ResourceInfosNotAnArray", R"({"resourceInfos":{}})"},
                      MalformedCase{"EntryNotAnObject", R"({"resourceInfos":["main_assets"]})"},
                      MalformedCase{"EntryWithoutUrl",
                                    R"({"resourceInfos":[{"listIdentity":"main_assets","listVersion":"2.0.0"}]})"},
                      MalformedCase{"NumberForText",
                                    R"({"resourceInfos":[{"listIdentity":"a","listDownloadUrl":"u","listVersion":2}]})"},
                      MalformedCase{"TrailingGarbage", R"({"resourceInfos":[]} {})"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RuntimeManifestLoading, AFailedWriteOfTheDefaultStillInstallsIt) {
    // A plain file with the directory's name keeps the manifest from being written below it.
    WriteRaw(base / "app", "a file where the domain directory belongs");
    const auto before = TreeOf(base);

    auto store = MakeStore();

    // The counter includes the attempt that failed; the unchanged tree shows that nothing reached
    // the disk.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(store->GetRuntimeManifest(), RuntimeManifestObject::NewDefault(kHostUrl));
    EXPECT_EQ(TreeOf(base), before);
}

// A read that fails is not an absent manifest: the stored one may be fine
// and readable on the next start, so it is not overwritten.
TEST_F(RuntimeManifestLoading, AFailingReadInstallsTheDefaultWithoutOverwriting) {
    // Built by hand because the read function has to throw. The write function would succeed, so a
    // count of zero means that it was not called at all.
    Store store(
        [this](const std::string&) {
            ++writes;
            return true;
        },
        []() -> std::string { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); },
        BuildManifest<BuildManifestObject>(std::nullopt, kEngineVersion),
        [] { return RuntimeManifestObject::NewDefault(kHostUrl); });

    EXPECT_EQ(writes, 0);
    EXPECT_EQ(store.GetRuntimeManifest(), RuntimeManifestObject::NewDefault(kHostUrl));
    EXPECT_TRUE(log.ContainsSubstring("runtime manifest could not be read:"));
}

TEST_F(RuntimeManifestLoading, RestoringAfterDeletingTheFileWritesTheDefaultAgain) {
    WriteStored(R"({"resourceInfos":[{"listIdentity":"main_assets","listDownloadUrl":"u","listVersion":"9"}]})");
    auto store = MakeStore();
    ASSERT_EQ(store->GetRuntimeManifest().ResourceVersionDescription(), "main_assets:9");

    // What the framework's OnRestoreRuntimeManifest does.
    EXPECT_TRUE(manifestFile.Delete());
    // The reload finds no file and goes through the same path as a first start, replacing the
    // record that was loaded with version 9.
    store->ReloadFromStorage();

    EXPECT_EQ(StoredText(), kDefaultStoredText);
    EXPECT_EQ(store->GetRuntimeManifest().ResourceVersionDescription(),
              "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0");
}

// The store is given no fourth argument here, so it falls back to a default-constructed record.
// That record has no lists and is still written, as an empty array.
TEST_F(RuntimeManifestLoading, WithoutADefaultFactoryTheDefaultIsAnEmptyRecord) {
    std::string stored;
    Store store([&](const std::string& data) { stored = data; return true; }, [] { return std::string(); },
                BuildManifest<BuildManifestObject>(std::nullopt, kEngineVersion));
    EXPECT_EQ(store.GetRuntimeManifest(), RuntimeManifestObject());
    EXPECT_EQ(stored, R"({"resourceInfos":[]})");
}

}  // namespace
}  // namespace app_manifest_tests
