// Format version 2: every asset compressed on its own, decoded when it loads.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/bundle_archive_index.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/storage/atomic_file.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::AssetBundle;
using platform::BundleArchiveIndex;
using platform::BundleArchiveWriter;
using platform::BundleAssetCoding;
using platform::BundleAssetType;
using Bytes = std::vector<std::uint8_t>;

// A seed gives the same bytes each time, so a test can rebuild the expected content instead of
// keeping it. The generator's arithmetic wraps modulo 2^32 by design of unsigned types.
Bytes Pattern(std::size_t size, std::uint32_t seed, bool compressible) {
    Bytes bytes(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Compressible bytes use eight letters, and the position narrows them to four: at i = 14
        // the index is 2 plus the top two bits of x, so the letter is c, d, e or f. Noise takes
        // the top eight bits of x, since the low bits of such a generator repeat after short
        // periods.
        bytes[i] = compressible ? static_cast<std::uint8_t>("abcdefgh"[(i / 7 + (x >> 30)) % 8]) : static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

struct SampleAsset {
    BundleAssetType type;
    std::string name;
    Bytes content;
};

// A text and a scene too short to pay for compression, noise that does not
// compress, an empty asset, and (last, so that tests can cut it) a large
// asset that compresses well.
std::vector<SampleAsset> SampleAssets() {
    // The last line needs its newline too, because the scene parser refuses a text that ends
    // without one.
    const std::string scene = "velder-scene 1\nobject Ground\nobject Player\n";
    return {
        {BundleAssetType::Text, "greeting", Bytes{'h', 'i'}},
        {BundleAssetType::Scene, "Stage", Bytes(scene.begin(), scene.end())},
        {BundleAssetType::Bytes, "noise", Pattern(20000, 3, false)},
        {BundleAssetType::Bytes, "empty", {}},
        {BundleAssetType::Bytes, "data", Pattern(200000, 5, true)},
    };
}

// Equal arguments must give an equal layout: the damage tests take offsets from the index of one
// build and apply them to the bytes of another. An asset the writer refuses is recorded as a test
// failure, and the build goes on without it.
Bytes Build(std::uint32_t version, const std::vector<SampleAsset>& assets = SampleAssets(), int level = 3) {
    BundleArchiveWriter writer(version, level);
    for (const auto& asset : assets) EXPECT_TRUE(writer.Add(asset.type, asset.name, asset.content));
    return writer.Build();
}

BundleArchiveIndex Index(const Bytes& archive) {
    auto parsed = BundleArchiveIndex::ParseWhole(archive);
    // ASSERT macros cannot be used in a function that returns a value, so the reason is recorded
    // as a non-fatal failure. The std::get below then throws on the wrong alternative, which ends
    // the test with the reason already reported.
    if (auto* failure = std::get_if<BundleArchiveIndex::Failure>(&parsed)) ADD_FAILURE() << failure->reason;
    return std::get<BundleArchiveIndex>(std::move(parsed));
}

// Where entry `i` of a version-2 table starts in the file.
std::size_t EntryAt(const BundleArchiveIndex& index, std::size_t i) {
    // Entries differ in length with their names, so the start is found by adding 32 fixed bytes
    // plus the name for each earlier entry. For "data", entry 4 of the sample, that is 24 + 4 * 32
    // + (8 + 5 + 5 + 5) = 175. The tests patch fields relative to this: coding at +1, CRC at +4,
    // stored size at +16, decoded size at +24. Version 1 entries have only 24 fixed bytes, so the
    // result does not fit them.
    std::size_t at = BundleArchiveIndex::kHeaderSize;
    for (std::size_t k = 0; k < i; ++k) at += 32 + index.Entries()[k].name.size();
    return at;
}

// Lowest byte first and without a bounds check; the caller must pass an offset with room for the
// whole field.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes& bytes, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A zstd frame of `piece` repeated `times` times, made piece by piece so
// that the test never holds the whole; `sayTheSize` puts the size in the
// frame's header.
Bytes StreamedFrame(const Bytes& piece, std::size_t times, bool sayTheSize) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    // The pledge must come before any input, because the header that carries the size opens the
    // frame. zstd reports an error if the input then has another length, hence the exact product.
    if (sayTheSize) ZSTD_CCtx_setPledgedSrcSize(context, piece.size() * times);
    Bytes frame;
    Bytes buffer(ZSTD_CStreamOutSize());
    // Feeds one input to the compressor and collects its output. The buffer can fill up before the
    // work is finished, so this repeats with an empty buffer and appends only the out.pos bytes
    // produced in that round.
    auto drain = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        for (;;) {
            ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
            const std::size_t left = ZSTD_compressStream2(context, &out, &in, mode);
            frame.insert(frame.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(out.pos));
            // The modes finish differently. With ZSTD_e_end the return value is what is still to
            // be flushed, and 0 means the frame is complete. With ZSTD_e_continue it is enough
            // that the input is used up, as the compressor may hold data back for a later call.
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
        }
    };
    // Never ended with the input in hand: the frame only says its size when
    // it was told beforehand.
    for (std::size_t i = 0; i < times; ++i) {
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        drain(in, ZSTD_e_continue);
    }
    // Closes the frame without further input, which flushes what the compressor still holds.
    ZSTD_inBuffer none{nullptr, 0, 0};
    drain(none, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    return frame;
}

// Replaces the stored bytes of the last entry (a compressed one) and fixes
// the table's stored size, so that the layout stays valid.
void ReplaceLastContent(Bytes& archive, const Bytes& stored) {
    // The index is taken while the archive is still intact; it throws on one that does not parse.
    // `entry` refers into the index and not into the archive, so it stays usable after the resize.
    const auto index = Index(archive);
    const auto last = index.Entries().size() - 1;
    const auto& entry = index.Entries()[last];
    // Cutting here drops exactly the last content, since nothing follows it in the file.
    archive.resize(entry.offset);
    archive.insert(archive.end(), stored.begin(), stored.end());
    // Only the stored size is rewritten. The CRC and decoded size still describe the old content,
    // so a replacement that decodes differently is caught when the asset loads.
    Put64(archive, EntryAt(index, last) + 16, stored.size());
}

TEST(BundleArchiveV2Test, BothVersionsRoundTripEveryAsset) {
    testing_support::ScratchDir dir;
    for (const std::uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        const auto bytes = Build(version);
        ASSERT_TRUE(platform::WriteFileAtomically(dir / "b.bundle", bytes));
        auto opened = AssetBundle::Open(dir / "b.bundle");
        // The streamed reason is evaluated only if the assertion fails, which is when the variant
        // holds an OpenFailure; on success this std::get would throw.
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(opened))
            << std::get<AssetBundle::OpenFailure>(opened).reason;
        auto bundle = std::get<std::shared_ptr<AssetBundle>>(opened);
        EXPECT_EQ(bundle->FormatVersion(), version);
        for (const auto& asset : SampleAssets()) {
            // For the empty asset success is an empty vector, which the variant keeps apart from a
            // failure.
            const auto content = bundle->ReadContent(asset.name);
            ASSERT_TRUE(std::holds_alternative<Bytes>(content)) << asset.name;
            EXPECT_EQ(std::get<Bytes>(content), asset.content) << asset.name;
            EXPECT_TRUE(bundle->LoadAsset(asset.name, asset.type)) << asset.name;
        }
        auto text = std::dynamic_pointer_cast<platform::TextAsset>(bundle->LoadAsset("greeting", BundleAssetType::Text));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->Text(), "hi");
        auto scene = std::dynamic_pointer_cast<platform::SceneAsset>(bundle->LoadAsset("Stage", std::nullopt));
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->Scene().objectNames, (std::vector<std::string>{"Ground", "Player"}));
    }
}

TEST(BundleArchiveV2Test, OnlyWhatCompressionShrinksIsCompressed) {
    const auto v1 = Build(1);
    const auto v2 = Build(2);
    // Version 1 takes 24 bytes of header, 147 of table and 220045 of content, 220216 in all, so
    // version 2 must stay below 110108. The 20000 bytes of noise are stored as they are, so the
    // saving has to come from "data".
    EXPECT_LT(v2.size(), v1.size() / 2);
    const auto index = Index(v2);
    EXPECT_EQ(index.FormatVersion(), 2u);
    const std::map<std::string, BundleAssetCoding> expected = {{"greeting", BundleAssetCoding::Stored},
                                                               {"Stage", BundleAssetCoding::Stored},
                                                               {"noise", BundleAssetCoding::Stored},
                                                               {"empty", BundleAssetCoding::Stored},
                                                               {"data", BundleAssetCoding::Zstd}};
    for (const auto& entry : index.Entries()) {
        // at() throws for a name missing from the map, so a new sample asset needs its expected
        // coding added above.
        EXPECT_EQ(entry.coding, expected.at(entry.name)) << entry.name;
        ASSERT_TRUE(entry.contentCrc) << entry.name;
    }
    // Version 1 tables carry no CRC of their own: the file's CRC covers them.
    const auto v1Index = Index(v1);
    for (const auto& entry : v1Index.Entries()) EXPECT_FALSE(entry.contentCrc) << entry.name;
}

TEST(BundleArchiveV2Test, AnAssetThatCompressesBeyondTheBoundIsPaddedAndStillLoads) {
    // 8 MiB of zeros compress to far less than 1/1024 of their size, and the reader refuses an
    // entry that expands more than that. The writer therefore has to store at least 8192 bytes for
    // it.
    const Bytes silence(8u << 20, 0);
    const auto bytes = Build(2, {{BundleAssetType::Bytes, "silence", silence}});
    // Copies the entry, because the index it comes from is a temporary that is gone after this
    // statement.
    const auto entry = Index(bytes).Entries().at(0);
    EXPECT_EQ(entry.coding, BundleAssetCoding::Zstd);
    EXPECT_GE(entry.size * BundleArchiveIndex::kMaxExpansion, silence.size());
    // The upper limit is 16384 bytes, so padding may reach the required 8192 but not grow to twice
    // that.
    EXPECT_LT(entry.size, silence.size() / 512);
    testing_support::ScratchDir dir;
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "b.bundle", bytes));
    auto bundle = std::get<std::shared_ptr<AssetBundle>>(AssetBundle::Open(dir / "b.bundle"));
    const auto content = bundle->ReadContent("silence");
    ASSERT_TRUE(std::holds_alternative<Bytes>(content));
    EXPECT_EQ(std::get<Bytes>(content), silence);
}

TEST(BundleArchiveV2Test, WriterFallsBackToKnownSettings) {
    // An unknown version writes version 1; a level out of range is brought into it.
    EXPECT_EQ(Index(Build(7)).FormatVersion(), 1u);
    // Index records a failure for an archive that does not parse, so these lines also show that
    // levels 99 and -5 give readable archives. The level really used is not checked.
    EXPECT_EQ(Index(Build(2, SampleAssets(), 99)).FormatVersion(), 2u);
    EXPECT_EQ(Index(Build(2, SampleAssets(), -5)).FormatVersion(), 2u);
}

// Entries of the sample: 0 greeting (stored), 1 Stage, 2 noise (stored),
// 3 empty (stored), 4 data (compressed).
constexpr std::size_t kGreeting = 0;
// Must stay the last entry of SampleAssets(), because ReplaceLastContent replaces whichever
// content is last.
constexpr std::size_t kData = 4;

TEST(BundleArchiveV2Test, DamagedTablesFailToOpenWithAReason) {
    struct Case {
        const char* what;
        std::function<void(Bytes&, const BundleArchiveIndex&)> damage;
        const char* reasonPart;
    };
    // "greeting" holds 2 bytes, so a claimed 3 contradicts its stored size. 4 GiB breaks the limit
    // of 1 GiB. Stored size times 1024 plus 1 is the smallest size past the ratio, and it stays
    // under 1 GiB as long as "data" is stored in less than 1 MiB. A table of 5 * 25 = 125 bytes
    // could hold five version 1 entries with one-letter names, but version 2 needs 160 for the
    // fixed parts alone.
    const Case cases[] = {
        {"unknown coding", [](auto& b, auto& i) { b[EntryAt(i, kData) + 1] = 7; }, "unknown content coding 7"},
        {"stored content lying about its decoded size",
         [](auto& b, auto& i) { Put64(b, EntryAt(i, kGreeting) + 24, 3); }, "stored content's size differs"},
        {"decompression bomb: gigabytes from a small entry",
         [](auto& b, auto& i) { Put64(b, EntryAt(i, kData) + 24, 4ull << 30); }, "larger than 1073741824 bytes"},
        {"decompression bomb: within the size bound, past the ratio",
         [](auto& b, auto& i) { Put64(b, EntryAt(i, kData) + 24, i.Entries()[kData].size * 1024 + 1); },
         "expand more than 1024 times"},
        {"stored size lying past the end", [](auto& b, auto& i) { Put64(b, EntryAt(i, kData) + 16, 1ull << 40); },
         "past the end"},
        {"stored size lying short", [](auto& b, auto& i) { Put64(b, EntryAt(i, kData) + 16, i.Entries()[kData].size - 1); },
         "after its last asset"},
        {"frame cut to its header: too few bytes for what the table says they hold",
         [](auto& b, auto& i) {
             // 12 stored bytes may expand to at most 12 * 1024 = 12288, while the table still says
             // 200000, so the archive is refused before anything is decoded.
             const auto& e = i.Entries()[kData];
             ReplaceLastContent(b, Bytes(b.begin() + e.offset, b.begin() + e.offset + 12));
         },
         "expand more than 1024 times"},
        {"table sized for version 1 entries", [](auto& b, auto&) { Put64(b, 16, 5 * 25); }, "too short for its assets"},
        {"version 1 table read as version 2",
         [](auto& b, auto&) {
             // Discards the version 2 bytes and relabels a version 1 archive through the version
             // field at offset 8. Which check trips first is left open: the empty reason part
             // accepts any reason, though not an empty one.
             b = Build(1);
             Put32(b, 8, 2);
         },
         ""},
    };
    testing_support::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = Build(2);
        // The damage function gets the index of a second, intact build, because offsets can no
        // longer be read from bytes that are already damaged.
        c.damage(bytes, Index(Build(2)));
        const auto parsed = BundleArchiveIndex::ParseWhole(bytes);
        ASSERT_TRUE(std::holds_alternative<BundleArchiveIndex::Failure>(parsed));
        const auto& reason = std::get<BundleArchiveIndex::Failure>(parsed).reason;
        EXPECT_FALSE(reason.empty());
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
        ASSERT_TRUE(platform::WriteFileAtomically(dir / "damaged.bundle", bytes));
        const auto opened = AssetBundle::Open(dir / "damaged.bundle");
        ASSERT_TRUE(std::holds_alternative<AssetBundle::OpenFailure>(opened));
        // Both readers must give the same reason, not merely both fail.
        EXPECT_EQ(std::get<AssetBundle::OpenFailure>(opened).reason, reason);
    }
}

// The damage here leaves the table plausible, so the archive must still open; the fault shows only
// when the affected asset is read.
TEST(BundleArchiveV2Test, DamagedContentsFailToLoadThatAssetWithAReason) {
    struct Case {
        const char* what;
        std::size_t entry;
        std::function<void(Bytes&, const BundleArchiveIndex&)> damage;
        const char* reasonPart;
    };
    // Flipping a bit at +4 changes the table's CRC, while flipping one at the entry's offset
    // changes the content; both end in the same mismatch. Inverting the first byte of the
    // compressed content breaks the zstd magic number, turning 0x28 into 0xd7. The two wrong
    // sizes, 199999 and 200001, differ by one from the 200000 that the frame's own header states.
    const Case cases[] = {
        {"bad CRC of a compressed asset", kData, [](auto& b, auto& i) { b[EntryAt(i, kData) + 4] ^= 1; },
         "CRC is not the table's"},
        {"bad CRC of a stored asset", kGreeting, [](auto& b, auto& i) { b[EntryAt(i, kGreeting) + 4] ^= 1; },
         "CRC is not the table's"},
        {"changed byte in a stored asset", kGreeting, [](auto& b, auto& i) { b[i.Entries()[kGreeting].offset] ^= 1; },
         "CRC is not the table's"},
        {"not a zstd frame", kData, [](auto& b, auto& i) { b[i.Entries()[kData].offset] ^= 0xff; },
         "not a zstd frame"},
        {"truncated frame", kData,
         [](auto& b, auto& i) {
             // The frame's header survives and still states the right size, so the missing 5 bytes
             // are only noticed while decoding.
             const auto& e = i.Entries()[kData];
             ReplaceLastContent(b, Bytes(b.begin() + e.offset, b.begin() + e.offset + e.size - 5));
         },
         "damaged"},
        {"decoded size lying small", kData,
         [](auto& b, auto& i) { Put64(b, EntryAt(i, kData) + 24, i.Entries()[kData].contentSize - 1); },
         "the table 199999"},
        {"decoded size lying large", kData,
         [](auto& b, auto& i) { Put64(b, EntryAt(i, kData) + 24, i.Entries()[kData].contentSize + 1); },
         "the table 200001"},
        {"frame that does not say its size", kData,
         [](auto& b, auto&) {
             // The content is the same as the original "data", so CRC and decoded size still
             // match; only the size in the frame's header is missing.
             ReplaceLastContent(b, StreamedFrame(Pattern(200000, 5, true), 1, false));
         },
         "does not say its size"},
        {"decompression bomb: a second frame of 256 MiB after the real one", kData,
         [](auto& b, auto& i) {
             // "data" is last, so everything from its offset to the end of the file is its
             // original frame.
             const auto& e = i.Entries()[kData];
             Bytes stored(b.begin() + e.offset, b.end());
             // 4096 pieces of 64 KiB make 256 MiB. The first frame still states the 200000 bytes
             // the table promises, so the size check passes; decoding then runs into the second
             // frame and stops because the output is limited to the table's size.
             const auto bomb = StreamedFrame(Bytes(64 << 10, 0), 4096, true);
             stored.insert(stored.end(), bomb.begin(), bomb.end());
             ReplaceLastContent(b, stored);
         },
         "damaged: Destination buffer is too small"},
    };
    testing_support::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = Build(2);
        c.damage(bytes, Index(Build(2)));
        ASSERT_TRUE(platform::WriteFileAtomically(dir / "damaged.bundle", bytes));
        auto opened = AssetBundle::Open(dir / "damaged.bundle");
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(opened))
            << std::get<AssetBundle::OpenFailure>(opened).reason;
        auto bundle = std::get<std::shared_ptr<AssetBundle>>(opened);
        // Copied into a string, because SampleAssets() returns a temporary vector.
        const std::string name = SampleAssets()[c.entry].name;
        const auto content = bundle->ReadContent(name);
        ASSERT_TRUE(std::holds_alternative<AssetBundle::LoadFailure>(content));
        EXPECT_NE(std::get<AssetBundle::LoadFailure>(content).reason.find(c.reasonPart), std::string::npos)
            << std::get<AssetBundle::LoadFailure>(content).reason;
        // LoadAsset reports the same fault only as null; the reason is available through
        // ReadContent.
        EXPECT_EQ(bundle->LoadAsset(name, std::nullopt), nullptr);
        // The other assets of the bundle still load.
        EXPECT_TRUE(bundle->LoadAsset("Stage", BundleAssetType::Scene));
        // Neither "Stage" nor "noise" is a target in the cases above, so both must load each time.
        EXPECT_TRUE(bundle->LoadAsset("noise", BundleAssetType::Bytes));
    }
}

// Sixteen compressed assets share four workers. Each has its own seed, so output that ended up in
// another asset's buffer would show as wrong content.
TEST(BundleArchiveV2Test, AssetsDecodeOnSeveralWorkersAtOnce) {
    std::vector<SampleAsset> assets;
    for (int i = 0; i < 16; ++i)
        assets.push_back({BundleAssetType::Bytes, "part_" + std::to_string(i), Pattern(50000, 100 + i, true)});
    testing_support::ScratchDir dir;
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "b.bundle", Build(2, assets)));
    // Declared before the bundle, so the pool is still alive when the bundle that points to it is
    // destroyed.
    platform::WorkerPool workers(4);
    auto bundle = std::get<std::shared_ptr<AssetBundle>>(AssetBundle::Open(dir / "b.bundle", &workers));
    std::vector<std::shared_ptr<platform::AssetLoadOperation>> loads;
    for (const auto& asset : assets) loads.push_back(bundle->LoadAssetAsync<platform::BytesAsset>(asset.name));
    // The results are read only after all queued loads have finished; loads[i] belongs to
    // assets[i], as they were started in that order.
    workers.WaitIdle();
    for (std::size_t i = 0; i < assets.size(); ++i) {
        ASSERT_TRUE(loads[i]->IsDone());
        auto loaded = std::dynamic_pointer_cast<platform::BytesAsset>(loads[i]->LoadedAsset());
        ASSERT_TRUE(loaded) << assets[i].name;
        EXPECT_EQ(loaded->Bytes(), assets[i].content) << assets[i].name;
    }
}

}  // namespace
