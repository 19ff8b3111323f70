// Patches between bundle versions: the index beside the list, making and
// applying a patch, and a download that asks for a patch first and falls
// back to the whole bundle whenever the patch gives no sound bundle.
#include "platform/bundles/bundle_patch.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundles/bundle_download_request.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/bundles/detail/cache_index.h"
#include "platform/storage/atomic_file.h"
#include "tests/platform/bundles/bundle_test_support.h"
#include "tests/support/ranged_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using platform::BundlePatchIndex;
using testing_support::RangedFile;
using testing_support::ReceivedRequest;
using testing_support::TestResponse;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// VersionHash::Parse accepts this form, 32 lower-case hex digits. The upper-case case below builds
// the same length from 'A' and must be refused.
const std::string kHashA(32, 'a');

// Each text goes through Parse, and the accepted ones must serialize back to the same bytes. That
// round trip is why signs, leading zeros and doubled spaces count as errors: a record has one
// spelling.
TEST(BundlePatchIndexTest, ReadsOnlyIndexesAsTheToolWritesThem) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    const std::string header = "velder-patches 1\n";
    // The fields are bundle name, hash of the base version, patch file, size and CRC, parted by
    // single spaces. The CRC is 2^32 - 1, the largest that fits, so this valid line also tests the
    // upper bound; the refused 4294967296 is one past it.
    const std::string line = "main " + kHashA + " _patches/main." + kHashA + " 1200 4294967295\n";
    // Most refused texts break a single rule of the format, so a failure points at that rule. The
    // size 9223372036854775808 is 2^63, the first value that needs a 64th bit.
    const Case cases[] = {
        {"a header alone", header, true},
        {"one record", header + line, true},
        {"nothing", "", false},
        {"another format version", "velder-patches 2\n" + line, false},
        {"a last line without its end", header + line.substr(0, line.size() - 1), false},
        {"a record given twice", header + line + line, false},
        {"a field too few", header + "main " + kHashA + " _patches/x 12\n", false},
        {"a field too many", header + "main " + kHashA + " _patches/x 12 1 1\n", false},
        {"two spaces", header + "main  " + kHashA + " _patches/x 12 1\n", false},
        {"an upper-case hash", header + "main " + std::string(32, 'A') + " _patches/x 12 1\n", false},
        {"a CRC past 32 bits", header + "main " + kHashA + " _patches/x 12 4294967296\n", false},
        {"a size with a sign", header + "main " + kHashA + " _patches/x +12 1\n", false},
        {"a size with a leading zero", header + "main " + kHashA + " _patches/x 012 1\n", false},
        {"a size past 63 bits", header + "main " + kHashA + " _patches/x 9223372036854775808 1\n", false},
        {"a file outside the patch folder", header + "main " + kHashA + " main 12 1\n", false},
        {"a file that climbs out", header + "main " + kHashA + " _patches/../x 12 1\n", false},
        {"a file in a sub-folder", header + "main " + kHashA + " _patches/a/b 12 1\n", false},
        {"a file that is a URL", header + "main " + kHashA + " http://elsewhere/x 12 1\n", false},
        {"a bundle name that is no published name", header + "../main " + kHashA + " _patches/x 12 1\n", false},
        {"a carriage return", header + "main " + kHashA + " _patches/x 12 1\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = BundlePatchIndex::Parse(c.text);
        // A mismatch ends the whole test here, so later cases do not run until this one is right.
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (parsed) {
            EXPECT_EQ(parsed->Serialize(), c.text);
        }
    }
    // The newlines alone fill kMaxBytes, and the 17 bytes of the header push the text past the
    // limit.
    EXPECT_FALSE(BundlePatchIndex::Parse(header + std::string(BundlePatchIndex::kMaxBytes, '\n')));

    const auto index = BundlePatchIndex::Parse(header + line);
    // A record is found by bundle name together with the hash of the version already held. A name
    // without a record gives null, as the last check shows with "other".
    const auto* record = index->Find("main", *platform::VersionHash::Parse(kHashA));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->file, "_patches/main." + kHashA);
    EXPECT_EQ(record->size, 1200u);
    EXPECT_EQ(record->crc, 4294967295u);
    EXPECT_EQ(index->Find("other", *platform::VersionHash::Parse(kHashA)), nullptr);
}

// The index URL replaces the last path segment, so ".../2/main" becomes ".../2/_patches.txt". A
// URL without a path or with a query gives no value, so callers must check before dereferencing.
// Patch files then resolve against the folder of the index.
TEST(BundlePatchIndexTest, TheIndexAndItsPatchesLieBesideTheBundle) {
    EXPECT_EQ(platform::BundlePatchIndexUrlBeside("http://h/id/Android/2/main"), "http://h/id/Android/2/_patches.txt");
    EXPECT_FALSE(platform::BundlePatchIndexUrlBeside("http://h"));
    EXPECT_FALSE(platform::BundlePatchIndexUrlBeside("http://h/id/main?x=1"));
    EXPECT_EQ(platform::BundlePatchUrl("http://h/id/Android/2/_patches.txt", "_patches/main.x"),
              "http://h/id/Android/2/_patches/main.x");
}

// Holds two versions of one archive and a scratch folder. The download fixture derives from this
// class, so both archives exist before its own fields compute CRCs and served files from them.
class BundlePatchFileTest : public testing::Test {
protected:
    // Returns the path so that calls can be written inline as arguments. Reusing a name replaces
    // the earlier file, which the case loops rely on. A failed write is recorded as a test
    // failure, but the path is still returned.
    std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto file = dir / name;
        EXPECT_TRUE(platform::WriteFileAtomically(file, bytes));
        return file;
    }

    testing_support::ScratchDir dir;
    const std::vector<std::uint8_t> oldArchive = bundle_test::SampleArchive(300000, 1);
    // Built by a lambda called on the spot, so the field can stay const although it takes several
    // steps to fill.
    const std::vector<std::uint8_t> newArchive = [] {
        platform::BundleArchiveWriter writer;
        writer.AddText("greeting", "hello again");
        std::vector<std::uint8_t> data(300000);
        // The bytes run 1, 132, 7 and so on, and repeat every 256 because 131 is odd. The content
        // is the same on each run, so sizes and CRCs are too.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131 + 1) & 0xff);
        writer.AddBytes("data", data);
        writer.AddScene("Stage", platform::SceneDescription{{"Ground", "Player"}});
        return writer.Build();
    }();
};

TEST_F(BundlePatchFileTest, APatchRebuildsTheNewArchiveFromTheOldOneAndIsSmall) {
    const auto patch = platform::MakeBundlePatch(oldArchive, newArchive);
    ASSERT_TRUE(patch);
    // The patch must stay below five percent of the new archive, otherwise it would save little
    // over a whole download.
    EXPECT_LT(patch->size(), newArchive.size() / 20);
    // The output limit equals the exact size of the new archive, so the limit is inclusive. The
    // next test lowers it by one byte and expects a refusal.
    const auto result = platform::ApplyBundlePatch(Write("old", oldArchive), Write("patch", *patch), dir / "out",
                                                   newArchive.size());
    ASSERT_TRUE(result.applied) << result.failure;
    // The CRC and size that come with the result are checked against values taken from the new
    // archive itself, and the written file is then compared byte for byte.
    EXPECT_EQ(result.crc, platform::BundleCrc::Of(newArchive));
    EXPECT_EQ(result.size, newArchive.size());
    EXPECT_EQ(platform::ReadWholeFile(dir / "out"), newArchive);
}

TEST_F(BundlePatchFileTest, APatchThatDoesNotFitItsBaseOrItsBoundsWritesNothing) {
    const auto patch = *platform::MakeBundlePatch(oldArchive, newArchive);
    // The frame stays complete and one byte follows it, so this case fails only if the end of the
    // frame is compared with the end of the file.
    auto withTrailer = patch;
    withTrailer.push_back(0);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> base;
        std::vector<std::uint8_t> patch;
        std::uint64_t maxOutput;
    };
    // The cases spoil the base, the patch or the limit, and leave the other inputs as in a patch
    // that applies.
    const Case cases[] = {
        {"another base", bundle_test::SampleArchive(300000, 9), patch, newArchive.size()},
        {"cut short", oldArchive, {patch.begin(), patch.begin() + static_cast<long>(patch.size() / 2)}, newArchive.size()},
        {"empty", oldArchive, {}, newArchive.size()},
        {"bytes after the frame", oldArchive, withTrailer, newArchive.size()},
        {"not a patch", oldArchive, Bytes("not a patch at all"), newArchive.size()},
        {"larger than allowed", oldArchive, patch, newArchive.size() - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = platform::ApplyBundlePatch(Write("base", c.base), Write("patch", c.patch), dir / "out",
                                                       c.maxOutput);
        EXPECT_FALSE(result.applied);
        EXPECT_FALSE(result.failure.empty());
        // All cases share the same output path, so a file left by one of them would also fail the
        // cases after it.
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

// A patch whose frame asks for a window of `windowLog` whatever its size
// (streamed, so the frame does not know its size).
std::vector<std::uint8_t> PatchWithWindow(const std::vector<std::uint8_t>& base, const std::vector<std::uint8_t>& result,
                                          int windowLog) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    // zstd refers to the prefix without copying it and uses it for the next frame only. The base
    // must therefore stay alive and unchanged until the frame is finished.
    ZSTD_CCtx_refPrefix(context, base.data(), base.size());
    // The buffer has to hold the entire frame, because the loop below does not empty it. With a
    // full buffer the call would keep returning a value above zero and the loop would not end.
    std::vector<std::uint8_t> out(ZSTD_compressBound(result.size()) + 1024);
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{result.data(), result.size(), 0};
    // Starting with ZSTD_e_continue matters: if the first call were ZSTD_e_end, zstd would take
    // the input size as known and could shrink the window to fit it, losing the window this helper
    // is meant to ask for.
    ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    // ZSTD_e_end returns how much is still to be flushed, and zero once the frame is complete.
    while (ZSTD_compressStream2(context, &output, &input, ZSTD_e_end) > 0) {
    }
    ZSTD_freeCCtx(context);
    // Cuts off the unused rest of the buffer, which would otherwise count as bytes after the frame
    // and get the patch refused for the wrong reason.
    out.resize(output.pos);
    return out;
}

// The greedy window is kMaxBundlePatchWindowLog itself, so refusing it takes a tighter limit that
// follows the archive sizes. The second patch comes from the same helper and data with window log
// 20, which is 1048576 bytes and covers both archives. Only the window can explain the different
// outcome.
TEST_F(BundlePatchFileTest, APatchAskingForALargerWindowThanItsArchivesNeedIsRefused) {
    // Both archives fit 1 MiB: a patch that wants 128 MiB of memory is no patch of ours.
    const auto greedy = PatchWithWindow(oldArchive, newArchive, platform::kMaxBundlePatchWindowLog);
    const auto result = platform::ApplyBundlePatch(Write("old", oldArchive), Write("patch", greedy), dir / "out",
                                                   newArchive.size());
    EXPECT_FALSE(result.applied);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    // The same with the window its archives need applies.
    const auto fitting = PatchWithWindow(oldArchive, newArchive, 20);
    const auto applied = platform::ApplyBundlePatch(Write("old", oldArchive), Write("patch", fitting), dir / "out",
                                                    newArchive.size());
    EXPECT_TRUE(applied.applied) << applied.failure;
    EXPECT_EQ(applied.crc, platform::BundleCrc::Of(newArchive));
}

// Two published versions of bundle "b" of list "id" on a loopback host: the
// cache holds version 1, the request asks for version 2.
class PatchedDownloadTest : public BundlePatchFileTest {
protected:
    // The order matters: version 1 is fetched into the cache without patches first, and only then
    // are the routes of version 2 set up. The handlers read the fields when a request arrives, so
    // a test can change indexText or patchServed later without registering them again.
    PatchedDownloadTest() {
        cache->WaitUntilReady();
        server.On("GET", "/id/Android/1/b", [this](const ReceivedRequest& r) { return oldFile.Answer(r); });
        auto first = Fetch("1", oldHash, oldCrc, oldArchive.size(), false);
        EXPECT_TRUE(first->OpenedBundle());
        server.On("GET", "/id/Android/2/b", [this](const ReceivedRequest& r) { return wholeFile->Answer(r); });
        server.On("GET", "/id/Android/2/_patches.txt",
                  [this](const ReceivedRequest&) { return TestResponse::Text(200, indexText); });
        server.On("GET", "/id/Android/2/" + patchFile,
                  [this](const ReceivedRequest& r) { return patchServed->Answer(r); });
        server.Received();
        // The requests made so far belong to the setup, and Paths() leaves them out by starting
        // from this count.
        baseline = server.ReceivedCount();
    }

    // Sends one request and waits for it to finish, whether or not a bundle opened, so callers
    // check the outcome themselves. The listed size is set each time; the patch index URL is set
    // only when patches is true.
    std::unique_ptr<platform::BundleDownloadRequest> Fetch(const std::string& version, platform::VersionHash hash,
                                                           std::uint32_t crc, std::uint64_t listed, bool patches = true) {
        const std::string url = server.Url("/id/Android/" + version + "/b");
        auto request = std::make_unique<platform::BundleDownloadRequest>(*cache, client, url, hash, crc);
        request->SetListedSize(listed);
        if (patches) request->SetPatchIndexUrl(*platform::BundlePatchIndexUrlBeside(url));
        request->Send();
        EXPECT_TRUE(bundle_test::WaitDone(*request));
        return request;
    }
    std::unique_ptr<platform::BundleDownloadRequest> FetchNew() {
        return Fetch("2", newHash, newCrc, newArchive.size());
    }
    // Makes the index list one patch from the held version, with its true size and, unless
    // listedCrc says otherwise, its true CRC. patchServed is replaced by a new object, so a
    // setting such as cutAfter must be made after this call.
    void Publish(const std::vector<std::uint8_t>& patch, std::optional<std::uint32_t> listedCrc = std::nullopt) {
        patchServed = std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(patch), "\"p1\"", "", std::nullopt});
        indexText = "velder-patches 1\nb " + oldHash.ToString() + " " + patchFile + " " + std::to_string(patch.size()) +
                    " " + std::to_string(listedCrc.value_or(platform::BundleCrc::Of(patch))) + "\n";
    }
    // Paths requested since baseline, in the order the server lists them. A test that wants to see
    // one fetch alone moves baseline just before it.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        const auto received = server.Received();
        for (std::size_t i = baseline; i < received.size(); ++i) paths.push_back(received[i].path);
        return paths;
    }
    bool NewCached() const { return cache->IsCached(server.Url("/id/Android/2/b"), newHash); }
    // Reads the entry file from disk instead of asking the cache, which ties it to the cache's
    // folder layout and entry naming. It shows that the stored bytes are the full archive and not
    // the patch.
    std::optional<std::vector<std::uint8_t>> NewEntryBytes() const {
        return platform::ReadWholeFile(dir / "cache" / "entries" /
                                       (platform::detail::CacheEntryName(server.Url("/id/Android/2/b"), newHash) + ".bundle"));
    }
    // The held version is there and opens.
    void ExpectOldUsable() {
        auto again = Fetch("1", oldHash, oldCrc, oldArchive.size(), false);
        EXPECT_TRUE(again->WasTakenFromCache());
        EXPECT_TRUE(again->OpenedBundle());
    }

    // The pool is declared before the cache that uses it, so it is built earlier and destroyed
    // later.
    platform::WorkerPool workers{2};
    std::unique_ptr<platform::BundleStorageCache> cache =
        std::make_unique<platform::BundleStorageCache>(dir / "cache", workers);
    platform::HttpClient client;
    const platform::VersionHash oldHash = bundle_test::Hash('1');
    const platform::VersionHash newHash = bundle_test::Hash('2');
    const std::uint32_t oldCrc = platform::BundleCrc::Of(oldArchive);
    const std::uint32_t newCrc = platform::BundleCrc::Of(newArchive);
    // Named after the version the patch starts from, not the one it leads to, so it is derived
    // from oldHash, which has to be declared above.
    const std::string patchFile = BundlePatchIndex::PatchFileFor("b", oldHash);
    RangedFile oldFile{bundle_test::AsText(oldArchive), "\"o1\"", "", std::nullopt};
    std::shared_ptr<RangedFile> wholeFile =
        std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(newArchive), "\"n1\"", "", std::nullopt});
    // Held by pointer so that Publish can swap in another file while the registered handler stays
    // as it is.
    std::shared_ptr<RangedFile> patchServed =
        std::make_shared<RangedFile>(RangedFile{std::string(), "\"p1\"", "", std::nullopt});
    // A header alone is a valid index that lists no patch.
    std::string indexText = "velder-patches 1\n";
    std::size_t baseline = 0;
    // After what its handlers read, so that outlives them.
    testing_support::TestHttpServer server;
};

TEST_F(PatchedDownloadTest, ABundleHeldInAnOlderVersionIsUpdatedByItsPatchAlone) {
    const auto patch = *platform::MakeBundlePatch(oldArchive, newArchive);
    Publish(patch);
    baseline = server.ReceivedCount();
    auto request = FetchNew();
    ASSERT_TRUE(request->OpenedBundle()) << request->ErrorText() << request->PatchFallbackReason();
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(request->PatchBytes(), patch.size());
    EXPECT_TRUE(request->PatchFallbackReason().empty());
    // The exact list proves that the whole bundle was not requested: the index and the patch were
    // enough.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/id/Android/2/_patches.txt", "/id/Android/2/" + patchFile}));
    EXPECT_TRUE(NewCached());
    EXPECT_EQ(NewEntryBytes(), newArchive);
    const auto greeting = std::dynamic_pointer_cast<platform::TextAsset>(
        request->OpenedBundle()->LoadAsset("greeting", platform::BundleAssetType::Text));
    ASSERT_TRUE(greeting);
    // This text is the one written into the new archive, so the opened bundle is version 2 and not
    // the held one.
    EXPECT_EQ(greeting->Text(), "hello again");
    ExpectOldUsable();
    // Neither the downloaded patch nor the rebuilt file may leave anything behind in the working
    // folders.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial"));
}

// Each case runs twice: first with the whole bundle missing too, so any bundle that opened could
// only come from the bad patch, then with the whole bundle served, so the fallback can succeed.
TEST_F(PatchedDownloadTest, APatchThatGivesNoSoundBundleFallsBackToTheWholeOneAndNeverEntersTheCache) {
    const auto patch = *platform::MakeBundlePatch(oldArchive, newArchive);
    // A patch to this archive applies to the held version without error but yields the wrong
    // content, so only the check against the requested CRC can catch it.
    const auto otherNew = bundle_test::SampleArchive(300000, 5);
    struct Case {
        const char* what;
        std::function<void()> publish;
        // Tells whether the index gets the request as far as asking for the patch file. Without a
        // usable record it goes straight to the whole bundle.
        bool patchAsked;
    };
    const Case cases[] = {
        {"no index", [this] { server.Respond("GET", "/id/Android/2/_patches.txt",
                                                                   TestResponse::Text(404, "not found")); }, false},
        {"an unreadable index", [this] { indexText = "velder-patches 1\nnonsense\n"; }, false},
        {"no patch from the held version", [this] { indexText = "velder-patches 1\n"; }, false},
        {"a patch that is not there", [&] {
             Publish(patch);
             server.Respond("GET", "/id/Android/2/" + patchFile, TestResponse::Text(404, "not found"));
         }, true},
        {"a patch that does not apply", [this] { Publish(Bytes("these bytes are no patch")); }, true},
        {"a patch for another base",
         [this] { Publish(*platform::MakeBundlePatch(bundle_test::SampleArchive(300000, 3), newArchive)); },
         true},
        {"a patch that yields another CRC",
         [&] { Publish(*platform::MakeBundlePatch(oldArchive, otherNew)); }, true},
        {"a patch that is not the one the index names", [&] { Publish(patch, 12345u); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have replaced these routes with a 404, so they are restored each
        // time. This has to come before publish(), which may replace them again.
        server.On("GET", "/id/Android/2/_patches.txt",
                  [this](const ReceivedRequest&) { return TestResponse::Text(200, indexText); });
        server.On("GET", "/id/Android/2/" + patchFile, [this](const ReceivedRequest& r) { return patchServed->Answer(r); });
        c.publish();
        // The whole bundle is not there either: nothing of the patch may become the bundle.
        server.Respond("GET", "/id/Android/2/b", TestResponse::Text(404, "not found"));
        baseline = server.ReceivedCount();
        auto failed = FetchNew();
        EXPECT_FALSE(failed->OpenedBundle());
        // The status is that of the last step, the whole bundle. With an unreadable index, for
        // example, the index itself was answered with 200 and the request still ends with 404.
        EXPECT_EQ(failed->StatusCode(), 404);
        EXPECT_EQ(failed->PatchBytes(), 0u);
        EXPECT_FALSE(NewCached());
        auto paths = Paths();
        EXPECT_EQ(paths.front(), "/id/Android/2/_patches.txt");
        EXPECT_EQ(paths.back(), "/id/Android/2/b");
        // The index comes first and the bundle last, so a count of three leaves room for exactly
        // one patch request between them, and a count of two for none.
        EXPECT_EQ(paths.size(), c.patchAsked ? 3u : 2u);
        ExpectOldUsable();

        // With the whole bundle there, the request ends with it.
        server.On("GET", "/id/Android/2/b", [this](const ReceivedRequest& r) { return wholeFile->Answer(r); });
        // The index and patch are still as the case left them, so this request has to fall back
        // again, this time to a bundle that exists.
        auto whole = FetchNew();
        ASSERT_TRUE(whole->OpenedBundle()) << whole->ErrorText();
        EXPECT_EQ(whole->PatchBytes(), 0u);
        EXPECT_EQ(NewEntryBytes(), newArchive);
        EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming"));
        // The next case must start with version 1 alone in the cache. If version 2 stayed, its
        // request could be met from the cache and the expected paths would not appear.
        ASSERT_TRUE(cache->ClearAll());
        auto first = Fetch("1", oldHash, oldCrc, oldArchive.size(), false);
        ASSERT_TRUE(first->OpenedBundle());
    }
}

TEST_F(PatchedDownloadTest, ACutPatchIsResumedLikeABundle) {
    const auto patch = *platform::MakeBundlePatch(oldArchive, newArchive);
    Publish(patch);
    const std::size_t half = patch.size() / 2;
    // Set after Publish, which would otherwise replace the object that carries it.
    patchServed->cutAfter = half;
    // The whole bundle cannot be had now: the cut patch stays for the next request.
    server.Respond("GET", "/id/Android/2/b", TestResponse::CloseWithoutAnswer());
    auto cut = FetchNew();
    EXPECT_FALSE(cut->OpenedBundle());
    EXPECT_FALSE(NewCached());
    // The one partial is the first half of the patch; the whole bundle was closed without an
    // answer and left no bytes to keep.
    EXPECT_EQ(cache->PartialCount(), 1u);

    patchServed->cutAfter.reset();
    baseline = server.ReceivedCount();
    auto resumed = FetchNew();
    ASSERT_TRUE(resumed->OpenedBundle()) << resumed->ErrorText() << resumed->PatchFallbackReason();
    EXPECT_EQ(resumed->PatchBytes(), patch.size());
    // The offset is that of the patch, while PatchBytes counts the full patch and not just the
    // second half. A patch of 900 bytes would resume from 450 and still report 900.
    EXPECT_EQ(resumed->ResumedFrom(), half);
    const auto received = server.Received();
    // Exactly two new requests, the index and then the patch, so the last one received is the
    // ranged one checked next.
    ASSERT_EQ(received.size(), baseline + 2);
    EXPECT_EQ(*received.back().Header("Range"), "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(NewEntryBytes(), newArchive);
}

TEST_F(PatchedDownloadTest, WithoutAListedSizeOrAnIndexURLTheWholeBundleIsFetched) {
    Publish(*platform::MakeBundlePatch(oldArchive, newArchive));
    const std::string url = server.Url("/id/Android/2/b");
    // Built by hand because Fetch sets the listed size each time. Here the index URL is given and
    // a good patch is published, so the missing size is what keeps the patch from being used.
    platform::BundleDownloadRequest request(*cache, client, url, newHash, newCrc);
    request.SetPatchIndexUrl(*platform::BundlePatchIndexUrlBeside(url));
    request.Send();
    ASSERT_TRUE(bundle_test::WaitDone(request));
    ASSERT_TRUE(request.OpenedBundle());
    // Not even the index is requested when the size is unknown.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/id/Android/2/b"}));
}

}  // namespace
