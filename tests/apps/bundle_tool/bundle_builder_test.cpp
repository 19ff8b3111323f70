#include "apps/bundle_tool/bundle_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "apps/bundle_tool/published_folder_check.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_patch.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/bundles/version_hash.h"
#include "platform/storage/atomic_file.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using bundle_tool::BuildBundles;
using bundle_tool::BuildFailure;
using bundle_tool::BuildReport;
using bundle_tool::BuildRequest;
using bundle_tool::CheckPublishedFolder;

// Binary mode keeps every byte, so line ends can be compared exactly. A file that cannot be opened
// reads as an empty string.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes are written out before the next step reads the file.
void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class BundleBuilderTest : public testing::Test {
protected:
    // The bundles sort as common, stage_1, title, and the tests rely on that order when they index
    // the list by 0, 1 and 2. stage_1 also holds a nested file and a hidden one, to cover relative
    // asset names and skipping.
    void SetUp() override {
        WriteText(assets / "common" / "greeting.txt", "hello");
        WriteText(assets / "stage_1" / "stage.scene", "velder-scene 1\nobject Player\nobject Camera\n");
        // The explicit length of 3 is needed because the data starts with a zero byte; without it
        // the string would be empty.
        WriteText(assets / "stage_1" / "maps" / "m1.bin", std::string("\x00\x01\xff", 3));
        WriteText(assets / "stage_1" / ".DS_Store", "hidden");
        WriteText(assets / "title" / "title.json", "{\"title\":\"mirlo\"}");
        WriteText(assets / "dependencies.txt", "stage_1: common\ntitle: common\n");
        request.assetFolder = assets;
        request.outputRoot = dir / "published";
        request.identity = "main_assets";
        request.version = "1.0.0";
    }

    // For builds expected to succeed. On failure it records each problem and returns an empty
    // report, but does not stop the test, so callers assert on the report before they index into
    // it.
    BuildReport Build() {
        auto result = BuildBundles(request, [this](const bundle_tool::BuildProgress& p) { progress.push_back(p); });
        if (auto* failure = std::get_if<BuildFailure>(&result)) {
            for (const auto& problem : failure->problems) ADD_FAILURE() << problem;
            return {};
        }
        return std::get<BuildReport>(result);
    }

    // For builds expected to fail. An unexpected success is recorded as a test failure and gives
    // an empty vector, which avoids the exception std::get would throw.
    std::vector<std::string> Problems() {
        auto result = BuildBundles(request);
        EXPECT_TRUE(std::holds_alternative<BuildFailure>(result));
        return std::holds_alternative<BuildFailure>(result) ? std::get<BuildFailure>(result).problems
                                                            : std::vector<std::string>{};
    }

    // The Android part of the path comes from the request's default target, which the fixture
    // leaves unset.
    fs::path Version(const std::string& version = "1.0.0") const {
        return dir / "published" / "main_assets" / "Android" / version;
    }

    // Must be declared before `assets`, whose initializer uses it: members are initialized in
    // declaration order.
    testing_support::ScratchDir dir;
    fs::path assets = dir / "assets";
    BuildRequest request;
    std::vector<bundle_tool::BuildProgress> progress;
};

TEST_F(BundleBuilderTest, WritesTheBundlesAndTheListInTheHostsLayout) {
    const auto report = Build();
    ASSERT_EQ(report.listFile, Version() / "main_assets.json");

    // The list's members in their order, as the client reads and stores them.
    const std::string text = ReadText(report.listFile);
    // ordered_json keeps members in file order; the plain json type would sort the keys and hide a
    // wrong order.
    const auto json = nlohmann::ordered_json::parse(text);
    std::vector<std::string> members;
    for (const auto& [key, value] : json.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"identity", "target", "version", "assetBundles"}));
    EXPECT_EQ(json["identity"], "main_assets");
    EXPECT_EQ(json["target"], "Android");
    EXPECT_EQ(json["version"], "1.0.0");
    ASSERT_EQ(json["assetBundles"].size(), 3u);
    std::vector<std::string> entryMembers;
    for (const auto& [key, value] : json["assetBundles"][0].items()) entryMembers.push_back(key);
    EXPECT_EQ(entryMembers,
              (std::vector<std::string>{"bundleName", "assetNames", "dependsBundleNames", "crc", "hash", "size"}));
    // The first newline found must also be the last character, which proves there is exactly one,
    // at the end.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, as the stored copy";

    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"common", {"greeting.txt"}}, {"stage_1", {"maps/m1.bin", "stage.scene"}}, {"title", {"title.json"}}};
    // Compares by position, so this also fixes the order of the bundles and, within stage_1, of
    // the assets: maps/m1.bin comes before stage.scene.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = json["assetBundles"][i];
        const fs::path file = Version() / expected[i].first;
        EXPECT_EQ(entry["bundleName"], expected[i].first);
        EXPECT_EQ(entry["assetNames"].get<std::vector<std::string>>(), expected[i].second);
        EXPECT_EQ(entry["size"].get<std::int64_t>(), static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_EQ(entry["crc"].get<std::uint32_t>(), *platform::BundleCrc::OfFile(file));
        EXPECT_TRUE(platform::VersionHash::Parse(entry["hash"].get<std::string>()));
        auto opened = platform::AssetBundle::Open(file);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::AssetBundle>>(opened)) << expected[i].first;
    }
    EXPECT_EQ(json["assetBundles"][0]["dependsBundleNames"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["assetBundles"][1]["dependsBundleNames"], nlohmann::ordered_json({"common"}));

    // The types come from the extensions.
    auto stage = std::get<std::shared_ptr<platform::AssetBundle>>(platform::AssetBundle::Open(Version() / "stage_1"));
    EXPECT_EQ(stage->TypeOf("stage.scene"), platform::BundleAssetType::Scene);
    EXPECT_EQ(stage->TypeOf("maps/m1.bin"), platform::BundleAssetType::Bytes);
    // The hidden file was in the source folder, so an empty result here shows that the builder
    // left it out.
    EXPECT_FALSE(stage->TypeOf(".DS_Store"));

    // Progress before each bundle, then once at the end.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[1].bundleName, "stage_1");
    // The final report's index equals the bundle count, one past the last bundle's index of 2.
    EXPECT_EQ(progress.back().index, 3u);
    EXPECT_EQ(progress.back().bytesDone, progress.back().bytesTotal);

    // The checker must accept what the builder wrote, so the two have to agree on the layout and
    // on the list's format.
    const auto check = CheckPublishedFolder(Version());
    EXPECT_TRUE(check.problems.empty()) << (check.problems.empty() ? "" : check.problems.front());
    EXPECT_EQ(check.bundlesChecked, 3u);
}

TEST_F(BundleBuilderTest, AnUnchangedBundleKeepsItsHashInTheNextVersion) {
    const auto first = Build();
    WriteText(assets / "title" / "title.json", "{\"title\":\"mirlo 2\"}");
    // A new version gives the second build its own folder, and it also shows that the version text
    // does not enter a bundle's hash or CRC.
    request.version = "1.0.1";
    const auto second = Build();
    ASSERT_EQ(second.list.assetBundles.size(), 3u);
    EXPECT_EQ(second.list.assetBundles[0].hash, first.list.assetBundles[0].hash);
    EXPECT_EQ(second.list.assetBundles[0].crc, first.list.assetBundles[0].crc);
    // Index 2 is title, the one bundle whose content was changed; index 0 is common, left alone.
    EXPECT_NE(second.list.assetBundles[2].hash, first.list.assetBundles[2].hash);
    EXPECT_NE(second.list.assetBundles[2].crc, first.list.assetBundles[2].crc);
}

TEST_F(BundleBuilderTest, WritesAPreloadListBesideTheList) {
    request.preloadName = "first_run";
    request.preloadBundles = {"title"};
    const auto report = Build();
    ASSERT_TRUE(report.preloadFile);
    EXPECT_EQ(*report.preloadFile, Version() / "first_run.json");
    EXPECT_EQ(ReadText(*report.preloadFile), "{\"name\":\"first_run\",\"bundleNames\":[\"title\"]}\n");

    // Rebuilding under 1.0.0 would be refused. The preload name stays set while its bundle list is
    // emptied, and an empty list stands for all bundles.
    request.version = "2";
    request.preloadBundles.clear();
    const auto all = Build();
    EXPECT_EQ(ReadText(*all.preloadFile), "{\"name\":\"first_run\",\"bundleNames\":[\"common\",\"stage_1\",\"title\"]}\n");
}

TEST_F(BundleBuilderTest, ProblemsAreAllReportedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string problem;
    } cases[] = {
        {"missing dependency", [&] { WriteText(assets / "dependencies.txt", "title: fonts\n"); },
         "bundle title depends on fonts, which does not exist"},
        {"cycle", [&] { WriteText(assets / "dependencies.txt", "title: common\ncommon: title\n"); },
         "dependency cycle: common -> title -> common"},
        {"text not UTF-8", [&] { WriteText(assets / "title" / "bad.txt", "\xff\xfe"); },
         "bundle title, bad.txt: is not UTF-8 text"},
        {"not a scene", [&] { WriteText(assets / "stage_1" / "broken.scene", "object Player\n"); },
         "bundle stage_1, broken.scene: is not a scene description (\"velder-scene 1\", then one \"object NAME\" line per object)"},
        {"empty bundle", [&] { fs::create_directories(assets / "nothing"); },
         "bundle nothing holds no asset (an empty bundle cannot be loaded)"},
        {"bundle name", [&] { WriteText(assets / "two words" / "a.txt", "a"); },
         "bundle name \"two words\" is not allowed: use 1 to 128 letters, digits, '.', '_' or '-', starting with a letter or digit"},
        {"version", [&] { request.version = "1:0"; },
         "list version \"1:0\" is not allowed: use 1 to 128 letters, digits, '.', '_' or '-', starting with a letter or digit"},
        {"identity", [&] { request.identity = "../main"; },
         "list identity \"../main\" is not allowed: use 1 to 128 letters, digits, '.', '_' or '-', starting with a letter or digit"},
        {"list file", [&] { WriteText(assets / "main_assets.json" / "a.txt", "a"); },
         "bundle main_assets.json would take the place of a list file"},
        {"preload", [&] { request.preloadName = "p"; request.preloadBundles = {"ghost"}; },
         "the preload list names ghost, which is not a bundle"},
    };
    // Each case works on its own copy of the assets, so a broken file from one case cannot cause
    // the problems of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScratchDir fresh;
        const auto saved = request;
        fs::copy(assets, fresh / "assets", fs::copy_options::recursive);
        const auto original = assets;
        // The case lambdas reach `assets` through the fixture when they run, so it must point to
        // the copy before change() is called.
        assets = fresh / "assets";
        request.assetFolder = assets;
        c.change();
        const auto problems = Problems();
        // Looks for the expected text among all problems, since one change may cause more than
        // one.
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end())
            << (problems.empty() ? "no problem" : problems.front());
        EXPECT_FALSE(fs::exists(dir / "published" / "main_assets" / "Android" / "1.0.0"));
        assets = original;
        // Undoes changes to the version, identity or preload settings as well as the asset folder.
        request = saved;
    }
    std::error_code ignored;
    // All cases share this output root, so the check after the loop also catches output under
    // another version name, which the check inside the loop would miss.
    EXPECT_TRUE(!fs::exists(dir / "published") || fs::is_empty(dir / "published" / "main_assets" / "Android", ignored));
}

TEST_F(BundleBuilderTest, APublishedVersionIsNeverRewritten) {
    Build();
    const std::string before = ReadText(Version() / "main_assets.json");
    // The content changes but the version does not, so a builder that overwrote would leave a
    // different list behind.
    WriteText(assets / "title" / "title.json", "{\"title\":\"changed\"}");
    const auto problems = Problems();
    // Exactly one problem is expected: the changed assets are valid in themselves, and only the
    // existing folder stands in the way.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("is already published"), std::string::npos) << problems[0];
    EXPECT_EQ(ReadText(Version() / "main_assets.json"), before);
}

TEST_F(BundleBuilderTest, VerifyFindsWhatIsWrongWithAPublishedFolder) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::string problemStart;
    } cases[] = {
        {"missing bundle", [](const fs::path& v) { fs::remove(v / "title"); }, "bundle title: missing"},
        {"changed byte", [](const fs::path& v) {
             auto bytes = *platform::ReadWholeFile(v / "common");
             // Flipping one bit keeps the size the same, so the difference can show only in the
             // CRC.
             bytes.back() ^= 1;
             platform::WriteFileAtomically(v / "common", bytes);
         }, "bundle common: CRC "},
        {"cut short", [](const fs::path& v) { fs::resize_file(v / "common", 10); }, "bundle common: size 10, the list says"},
        {"list of another place", [](const fs::path& v) { fs::rename(v, v.parent_path() / "9.9"); },
         "the list's version \"1.0.0\" does not match its folder \"9.9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScratchDir fresh;
        // A fresh output root for each case, because 1.0.0 can be built only once in the same
        // place.
        request.outputRoot = fresh / "published";
        Build();
        const fs::path version = fresh / "published" / "main_assets" / "Android" / "1.0.0";
        c.damage(version);
        // The last case renames the version folder, so the original path no longer exists and the
        // check has to follow it to 9.9.
        const fs::path checked = fs::exists(version) ? version : version.parent_path() / "9.9";
        // Passes the list file itself, while other tests pass its folder; the checker takes
        // either.
        const auto check = CheckPublishedFolder(checked / "main_assets.json");
        ASSERT_FALSE(check.problems.empty());
        // rfind with position 0 matches only at the start, so this is a prefix test, and it leaves
        // the varying CRC and size values at the end of the text open.
        EXPECT_EQ(check.problems.front().rfind(c.problemStart, 0), 0u) << check.problems.front();
    }
}

TEST_F(BundleBuilderTest, VerifyOpensEveryBundleAndComparesItsAssets) {
    Build();
    // A file whose size and CRC the list is made to agree with, but that is no archive.
    WriteText(Version() / "common", std::string(40, 'x'));
    auto json = nlohmann::ordered_json::parse(ReadText(Version() / "main_assets.json"));
    json["assetBundles"][0]["size"] = 40;
    json["assetBundles"][0]["crc"] = *platform::BundleCrc::OfFile(Version() / "common");
    // Each of the three entries gets a different fault, so the problems come out one per bundle in
    // list order. Here maps/m1.bin is dropped from the names while the bundle still holds it.
    json["assetBundles"][1]["assetNames"] = {"stage.scene"};
    json["assetBundles"][2]["dependsBundleNames"] = {"fonts"};
    // dump() writes no final newline, and the checker still reads the list.
    WriteText(Version() / "main_assets.json", json.dump());
    const auto check = CheckPublishedFolder(Version());
    ASSERT_EQ(check.problems.size(), 3u);
    EXPECT_EQ(check.problems[0].rfind("bundle common: does not open: ", 0), 0u) << check.problems[0];
    EXPECT_EQ(check.problems[1], "bundle stage_1: its assets differ from the list's assetNames");
    EXPECT_EQ(check.problems[2], "bundle title depends on fonts, which the list does not name");

    // A list that cannot be read yields a single problem about its first missing member, and no
    // bundle is reported.
    WriteText(Version() / "main_assets.json", "{\"identity\":\"main_assets\"}");
    const auto unreadable = CheckPublishedFolder(Version());
    ASSERT_EQ(unreadable.problems.size(), 1u);
    EXPECT_NE(unreadable.problems[0].find("member \"target\" is missing"), std::string::npos) << unreadable.problems[0];
}

TEST_F(BundleBuilderTest, WritesCompressedArchivesUnlessAskedForTheFirstFormat) {
    // Text that compresses, so that format 2 has something to save.
    std::string long_text;
    for (int i = 0; i < 2000; ++i) long_text += "line " + std::to_string(i % 10) + " of the title text\n";
    WriteText(assets / "title" / "story.txt", long_text);
    struct Case {
        std::uint32_t format;
        std::uint32_t expectedVersion;
    } cases[] = {{2, 2}, {1, 1}};
    std::map<std::uint32_t, std::uint64_t> titleBytes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        testing_support::ScratchDir fresh;
        request.outputRoot = fresh / "published";
        request.formatVersion = c.format;
        Build();
        const fs::path version = fresh / "published" / "main_assets" / "Android" / "1.0.0";
        for (const char* name : {"common", "stage_1", "title"}) {
            auto bundle = std::get<std::shared_ptr<platform::AssetBundle>>(platform::AssetBundle::Open(version / name));
            EXPECT_EQ(bundle->FormatVersion(), c.expectedVersion) << name;
        }
        auto title = std::get<std::shared_ptr<platform::AssetBundle>>(platform::AssetBundle::Open(version / "title"));
        const auto story = title->ReadContent("story.txt");
        ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(story));
        EXPECT_EQ(std::string(std::get<std::vector<std::uint8_t>>(story).begin(), std::get<std::vector<std::uint8_t>>(story).end()),
                  long_text);
        titleBytes[c.format] = fs::file_size(version / "title");
        EXPECT_TRUE(CheckPublishedFolder(version).problems.empty());
    }
    EXPECT_LT(titleBytes[2] * 10, titleBytes[1]);
}

TEST_F(BundleBuilderTest, RefusesAnUnknownFormatOrLevel) {
    request.formatVersion = 3;
    request.compressionLevel = 20;
    const auto problems = Problems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "the archive format must be 1 or 2, not 3");
    EXPECT_EQ(problems[1], "the compression level must be 1 to 19, not 20");
}

TEST_F(BundleBuilderTest, VerifyLoadsEveryAssetOfACompressedBundle) {
    Build();
    // The table's CRC of title.json changed, the list made to agree with the
    // file: the archive opens, the asset does not load.
    auto bytes = *platform::ReadWholeFile(Version() / "title");
    bytes[24 + 4] ^= 1;
    platform::WriteFileAtomically(Version() / "title", bytes);
    auto json = nlohmann::ordered_json::parse(ReadText(Version() / "main_assets.json"));
    json["assetBundles"][2]["crc"] = platform::BundleCrc::Of(bytes);
    WriteText(Version() / "main_assets.json", json.dump());
    const auto check = CheckPublishedFolder(Version());
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_EQ(check.problems[0], "bundle title: asset title.json does not load: the content's CRC is not the table's");
}

}  // namespace

namespace {

// A large bundle in which one asset changes between versions.
class BundlePatchPublishTest : public BundleBuilderTest {
protected:
    void SetUp() override {
        BundleBuilderTest::SetUp();
        std::string big(400000, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919 + i / 13) & 0xff);
        WriteText(assets / "title" / "big.bin", big);
    }
    std::optional<platform::BundlePatchIndex> Index(const std::string& version) const {
        return platform::BundlePatchIndex::Parse(ReadText(Version(version) / "_patches.txt"));
    }
};

TEST_F(BundlePatchPublishTest, AChangedBundleGetsAPatchFromTheVersionPublishedLast) {
    const auto first = Build();
    EXPECT_FALSE(first.patchedFrom);
    EXPECT_FALSE(fs::exists(Version() / "_patches.txt"));

    WriteText(assets / "title" / "title.json", "{\"title\":\"mirlo 2\"}");
    request.version = "1.0.1";
    const auto second = Build();
    ASSERT_EQ(second.patchedFrom, "1.0.0");
    EXPECT_EQ(second.patchCount, 1u);
    const auto index = Index("1.0.1");
    ASSERT_TRUE(index);
    ASSERT_EQ(index->Records().size(), 1u);
    const auto oldHash = *platform::VersionHash::Parse(first.list.assetBundles[2].hash);
    const auto* record = index->Find("title", oldHash);
    ASSERT_NE(record, nullptr);
    const fs::path patch = Version("1.0.1") / record->file;
    EXPECT_EQ(fs::file_size(patch), record->size);
    EXPECT_EQ(platform::BundleCrc::OfFile(patch), record->crc);
    EXPECT_EQ(second.patchBytes, record->size);
    EXPECT_LT(record->size, static_cast<std::uint64_t>(second.list.assetBundles[2].size) / 10);

    // It makes the new archive out of the old one.
    const auto applied = platform::ApplyBundlePatch(Version("1.0.0") / "title", patch, dir / "applied",
                                                    static_cast<std::uint64_t>(second.list.assetBundles[2].size));
    ASSERT_TRUE(applied.applied) << applied.failure;
    EXPECT_EQ(applied.crc, second.list.assetBundles[2].crc);
    EXPECT_EQ(platform::ReadWholeFile(dir / "applied"), platform::ReadWholeFile(Version("1.0.1") / "title"));

    // The list is the one the client reads, and the version still checks.
    const auto check = CheckPublishedFolder(Version("1.0.1"));
    EXPECT_TRUE(check.problems.empty()) << (check.problems.empty() ? "" : check.problems.front());
}

TEST_F(BundlePatchPublishTest, PatchesComeFromTheVersionAskedForOrNotAtAll) {
    Build();
    request.version = "1.0.1";
    WriteText(assets / "title" / "title.json", "{\"title\":\"mirlo 2\"}");
    Build();
    WriteText(assets / "title" / "title.json", "{\"title\":\"mirlo 3\"}");

    struct Case {
        const char* what;
        std::string version;
        std::optional<std::string> from;
        bool patches;
        double fraction;
        std::optional<std::string> expectedFrom;
        std::size_t expectedPatches;
    };
    const Case cases[] = {
        {"from the last one", "1.0.2", std::nullopt, true, 0.5, "1.0.1", 1},
        {"from an older one", "1.0.3", "1.0.0", true, 0.5, "1.0.0", 1},
        {"none asked for", "1.0.4", std::nullopt, false, 0.5, std::nullopt, 0},
        {"none small enough", "1.0.5", "1.0.0", true, 0.0001, "1.0.0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        request.version = c.version;
        request.patchFrom = c.from;
        request.patches = c.patches;
        request.patchFraction = c.fraction;
        const auto report = Build();
        EXPECT_EQ(report.patchedFrom, c.expectedFrom);
        EXPECT_EQ(report.patchCount, c.expectedPatches);
        EXPECT_EQ(fs::exists(Version(c.version) / "_patches.txt"), c.expectedFrom.has_value());
    }

    request.version = "1.0.9";
    request.patches = true;
    request.patchFraction = 0.5;
    request.patchFrom = "0.9.9";
    const auto problems = Problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "cannot read the list of version 0.9.9 to patch from");
    EXPECT_FALSE(fs::exists(Version("1.0.9")));
}

TEST_F(BundlePatchPublishTest, VerifyChecksThePatchIndexAndItsPatches) {
    Build();
    WriteText(assets / "title" / "title.json", "{\"title\":\"mirlo 2\"}");
    request.version = "1.0.1";
    const auto report = Build();
    const auto index = *Index("1.0.1");
    const auto& record = index.Records().begin()->second;
    const fs::path patch = Version("1.0.1") / record.file;
    const std::string good = ReadText(patch);
    const std::string indexText = ReadText(Version("1.0.1") / "_patches.txt");
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string problem;
    };
    const Case cases[] = {
        {"a patch cut short", [&] { WriteText(patch, good.substr(0, good.size() - 1)); },
         "patch " + record.file + ": size " + std::to_string(record.size - 1) + ", the patch index says " +
             std::to_string(record.size)},
        {"a patch changed", [&] { WriteText(patch, std::string(good.size(), 'x')); }, "patch " + record.file + ": CRC "},
        {"a patch gone", [&] { fs::remove(patch); }, "patch " + record.file + ": missing ("},
        {"an unreadable index", [&] { WriteText(Version("1.0.1") / "_patches.txt", "velder-patches 9\n"); },
         "the patch index "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        const auto check = CheckPublishedFolder(Version("1.0.1"));
        ASSERT_EQ(check.problems.size(), 1u);
        EXPECT_EQ(check.problems[0].rfind(c.problem, 0), 0u) << check.problems[0];
        WriteText(patch, good);
        WriteText(Version("1.0.1") / "_patches.txt", indexText);
    }
    EXPECT_TRUE(CheckPublishedFolder(Version("1.0.1")).problems.empty());
}

}  // namespace
