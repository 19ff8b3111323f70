/*
 * Takes bundle archives from the writer's bytes to the loaded assets, and checks version hashes,
 * CRCs and scene text along the way. Good archives go through a file in a scratch directory and
 * come back as typed assets, directly or through a worker pool. Bad ones start as a fresh sample,
 * have a few bytes changed at known offsets, and must be refused both by the in-memory parser and
 * by the file reader. Those offsets are written out for the sample's version 1 layout, so changing
 * its names or their order moves the places the damage cases hit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/bundle_archive_index.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/version_hash.h"
#include "platform/storage/atomic_file.h"
#include "tests/platform/bundles/bundle_test_support.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::AssetBundle;
using platform::BundleArchiveIndex;
using platform::BundleAssetType;
using platform::VersionHash;

TEST(VersionHashTest, ParsesOnlyThirtyTwoLowercaseHexDigits) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The rejected texts with a capital, a space, a 'g' or a NUL are still 32 characters long, so
    // a length check alone cannot turn them away. The NUL literal is split in two because \0
    // followed by 12 would be read as one octal escape; 17 plus 15 characters make the 32, and the
    // explicit length keeps the string from ending at the NUL.
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {std::string(32, 'f'), true},
        {"0123456789ABCDEF0123456789abcdef", false},  // upper case
        {"0123456789abcdef0123456789abcde", false},   // 31 digits
        {"0123456789abcdef0123456789abcdef0", false},  // 33 digits
        {"0123456789abcdef0123456789abcdeg", false},
        {" 123456789abcdef0123456789abcdef", false},
        {"", false},
        {std::string("0123456789abcdef\0" "123456789abcdef", 32), false},
    };
    for (const auto& c : cases) {
        const auto parsed = VersionHash::Parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->ToString(), c.text);
        }
    }
}

TEST(BundleCrcTest, IsTheStandardCrc32InPiecesOrWhole) {
    const std::string check = "123456789";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    // 0xCBF43926 is the well-known CRC-32 check value for these nine digits, so another
    // polynomial, bit order or final inversion would fail here.
    EXPECT_EQ(platform::BundleCrc::Of(bytes), 0xCBF43926u);
    platform::BundleCrc pieces;
    pieces.Add(bytes.first(4));
    pieces.Add(bytes.subspan(4));
    EXPECT_EQ(pieces.Value(), 0xCBF43926u);
    // Resumes from a finished value instead of an empty state: the CRC of "1234" goes into the
    // constructor, and adding "56789" must end at the value for all nine bytes.
    platform::BundleCrc continued(platform::BundleCrc::Of(bytes.first(4)));
    continued.Add(bytes.subspan(4));
    EXPECT_EQ(continued.Value(), 0xCBF43926u);
}

TEST(BundleArchiveTest, WrittenArchiveOpensAndLoadsEveryTypedAsset) {
    testing_support::ScratchDir dir;
    const auto bytes = bundle_test::SampleArchive();
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "b.bundle", bytes));
    EXPECT_EQ(platform::BundleCrc::OfFile(dir / "b.bundle"), platform::BundleCrc::Of(bytes));

    auto opened = AssetBundle::Open(dir / "b.bundle");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(opened));
    auto bundle = std::get<std::shared_ptr<AssetBundle>>(opened);
    // Names come back in archive order; sorted by byte value, "Stage" would be first.
    EXPECT_EQ(bundle->AssetNames(), (std::vector<std::string>{"greeting", "data", "Stage"}));

    auto text = std::dynamic_pointer_cast<platform::TextAsset>(bundle->LoadAsset("greeting", BundleAssetType::Text));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Text(), "hello bundle");
    auto data = std::dynamic_pointer_cast<platform::BytesAsset>(bundle->LoadAsset("data", BundleAssetType::Bytes));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->Bytes().size(), 1000u);
    // With no type given the name alone selects the asset, and the cast shows which type came
    // back.
    auto scene = std::dynamic_pointer_cast<platform::SceneAsset>(bundle->LoadAsset("Stage", std::nullopt));
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->Scene().objectNames, (std::vector<std::string>{"Ground", "Player"}));

    // Another type than the one asked, or a name the bundle lacks: nothing.
    EXPECT_EQ(bundle->LoadAsset("greeting", BundleAssetType::Bytes), nullptr);
    EXPECT_EQ(bundle->LoadAsset("Stage", BundleAssetType::Text), nullptr);
    EXPECT_EQ(bundle->LoadAsset("missing", std::nullopt), nullptr);

    auto async = bundle->LoadAssetAsync<platform::TextAsset>("greeting");
    ASSERT_TRUE(async->IsDone());  // no worker pool: at once
    EXPECT_TRUE(async->LoadedAsset());

    bundle->Unload();
    EXPECT_FALSE(bundle->IsValid());
    EXPECT_EQ(bundle->LoadAsset("greeting", std::nullopt), nullptr);
    EXPECT_TRUE(text);  // what was handed out stays with its holder
}

TEST(BundleArchiveTest, AsyncLoadsRunOnTheWorkerAndSurviveAnUnload) {
    testing_support::ScratchDir dir;
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "b.bundle", bundle_test::SampleArchive(1 << 20)));
    // The bundle gets the pool by pointer. Declared first, the pool is destroyed after the bundle.
    platform::WorkerPool workers(1);
    auto bundle = std::get<std::shared_ptr<AssetBundle>>(AssetBundle::Open(dir / "b.bundle", &workers));
    auto load = bundle->LoadAssetAsync<platform::BytesAsset>("data");
    bundle->Unload();
    // The load may still be queued or running when Unload is called. Without this wait, IsDone
    // below would depend on thread timing.
    workers.WaitIdle();
    ASSERT_TRUE(load->IsDone());
    auto data = std::dynamic_pointer_cast<platform::BytesAsset>(load->LoadedAsset());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->Bytes().size(), 1u << 20);
}

// Covers a repeated, an empty, a control-character, a non-UTF-8 and a 1025-byte name. Two of the
// seven calls are accepted, and the final Count shows that the refused ones left no entry behind.
TEST(BundleArchiveTest, WriterRefusesNamesTheFormatForbids) {
    platform::BundleArchiveWriter writer;
    EXPECT_TRUE(writer.AddText("a", "x"));
    EXPECT_FALSE(writer.AddText("a", "again"));
    EXPECT_FALSE(writer.AddText("", "x"));
    EXPECT_FALSE(writer.AddText("line\nbreak", "x"));
    EXPECT_FALSE(writer.AddText("\xff\xfe", "x"));
    EXPECT_FALSE(writer.AddText(std::string(1025, 'n'), "x"));
    EXPECT_TRUE(writer.AddText("名前", "utf-8 names are fine"));
    EXPECT_EQ(writer.Count(), 2u);
}

// Little-endian field writes into an archive under test.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    // Lowest byte first: writing 3 at offset 8 stores 03 00 00 00. Indexing is unchecked, so the
    // caller must keep all four bytes inside the vector.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The sample's table: entry 0 "greeting" at 24, entry 1 "data" at 24+24+8.
constexpr std::size_t kEntry0 = 24;
// The 24-byte header, then entry 0 with 24 fixed bytes and the 8 letters of "greeting", put entry
// 1 at 56. Within an entry the type is at +0, the reserved byte at +1, the name length at +2, the
// content offset at +8, the content size at +16 and the name at +24.
constexpr std::size_t kEntry1 = 24 + 24 + 8;

TEST(BundleArchiveTest, DamagedAndHostileArchivesFailToOpen) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* reasonPart;
    };
    // The sample's table ends at 24 + 32 + 28 + 29 = 113, where the 12 bytes of "hello bundle"
    // start. Offset 30 therefore points into the table, and 118 into the first content, which ends
    // at 125. The overflow cases use values whose sum wraps: 24 + (2^64 - 6) becomes 18, and an
    // offset plus 2^64 - 1 becomes one less than the offset, so a plain addition would seem to
    // fit.
    const Case cases[] = {
        {"empty file", [](auto& b) { b.clear(); }, "too short"},
        {"header cut", [](auto& b) { b.resize(20); }, "too short"},
        {"wrong magic", [](auto& b) { b[0] = 'X'; }, "not a bundle archive"},
        {"future format version", [](auto& b) { Put32(b, 8, 3); }, "format version 3"},
        {"absurd asset count", [](auto& b) { Put32(b, 12, 0xffffffff); }, "too many assets"},
        {"more assets than the table holds", [](auto& b) { Put32(b, 12, 4); }, "asset table"},
        {"table past the end", [](auto& b) { Put64(b, 16, 1ull << 40); }, "past the end"},
        {"table size overflowing", [](auto& b) { Put64(b, 16, ~0ull - 5); }, "past the end"},
        {"unknown type", [](auto& b) { b[kEntry0] = 9; }, "unknown asset type"},
        {"reserved byte set", [](auto& b) { b[kEntry0 + 1] = 1; }, "reserved"},
        {"name length past the table", [](auto& b) { b[kEntry0 + 2] = 0xff; b[kEntry0 + 3] = 0xff; }, "name"},
        {"empty name", [](auto& b) { b[kEntry0 + 2] = 0; }, "invalid asset name"},
        {"control character in a name", [](auto& b) { b[kEntry0 + 24] = '\n'; }, "invalid asset name"},
        {"invalid UTF-8 in a name", [](auto& b) { b[kEntry0 + 24] = 0xc0; }, "invalid asset name"},
        {"duplicate name", [](auto& b) {
             // The writer refuses a repeated name, so two different names of equal length are
             // written and the second is overwritten afterwards, which leaves the layout valid.
             platform::BundleArchiveWriter writer;
             writer.AddText("aaaa", "1");
             writer.AddText("bbbb", "2");
             b = writer.Build();
             // 24 for the header, 28 for the first entry with its 4-letter name, and 24 to reach
             // the second entry's name.
             std::memcpy(&b[24 + 28 + 24], "aaaa", 4);
         }, "used twice"},
        {"content offset into the table", [](auto& b) { Put64(b, kEntry0 + 8, 30); }, "not where"},
        {"overlapping contents", [](auto& b) { Put64(b, kEntry1 + 8, 118); }, "not where"},
        {"content size past the end", [](auto& b) { Put64(b, kEntry1 + 16, 1ull << 50); }, "past the end"},
        {"content size overflowing", [](auto& b) { Put64(b, kEntry1 + 16, ~0ull); }, "past the end"},
        {"file cut in the contents", [](auto& b) { b.resize(b.size() - 10); }, ""},
        {"trailing bytes", [](auto& b) { b.push_back(0); }, "after its last asset"},
    };
    testing_support::ScratchDir dir;
    for (const auto& c : cases) {
        auto bytes = bundle_test::SampleArchive(100);
        c.damage(bytes);
        const auto parsed = BundleArchiveIndex::ParseWhole(bytes);
        ASSERT_TRUE(std::holds_alternative<BundleArchiveIndex::Failure>(parsed)) << c.what;
        // An empty reasonPart matches any reason, because find returns 0 for it; the file cut in
        // its contents relies on that.
        EXPECT_NE(std::get<BundleArchiveIndex::Failure>(parsed).reason.find(c.reasonPart), std::string::npos)
            << c.what << ": " << std::get<BundleArchiveIndex::Failure>(parsed).reason;
        // The file reader agrees with the in-memory one.
        ASSERT_TRUE(platform::WriteFileAtomically(dir / "damaged.bundle", bytes));
        EXPECT_TRUE(std::holds_alternative<AssetBundle::OpenFailure>(AssetBundle::Open(dir / "damaged.bundle")))
            << c.what;
    }
    EXPECT_TRUE(std::holds_alternative<AssetBundle::OpenFailure>(AssetBundle::Open(dir / "missing.bundle")));
    EXPECT_TRUE(std::holds_alternative<AssetBundle::OpenFailure>(AssetBundle::Open(dir.Path())));
}

// With zero assets the table is empty, which must not be mistaken for a file that is too short.
TEST(BundleArchiveTest, AnArchiveWithoutAssetsIsValid) {
    const auto bytes = platform::BundleArchiveWriter().Build();
    EXPECT_TRUE(std::holds_alternative<BundleArchiveIndex>(BundleArchiveIndex::ParseWhole(bytes)));
}

TEST(SceneDescriptionTest, ReadsItsTextFormAndRefusesOthers) {
    const platform::SceneDescription scene{{"A", "B c"}};
    EXPECT_EQ(platform::SceneDescription::Parse(scene.ToText()), scene);
    // In order: no header, a header without its newline, another version, an unknown keyword, an
    // object without a name, and a last line without its newline.
    for (const char* bad : {"", "velder-scene 1", "velder-scene 2\n", "velder-scene 1\nthing A\n",
                            "velder-scene 1\nobject \n", "velder-scene 1\nobject A"}) {
        EXPECT_FALSE(platform::SceneDescription::Parse(bad)) << bad;
    }
    EXPECT_EQ(platform::SceneDescription::Parse("velder-scene 1\n")->objectNames.size(), 0u);
}

}  // namespace
