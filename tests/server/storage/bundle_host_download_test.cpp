// The platform's bundle download request against the demo server's bundle
// host: a download that was interrupted earlier continues with only the
// missing bytes, and starts over when the file changed in between; a patch
// beside the list is served and continued as a bundle is.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_download_request.h"
#include "platform/bundles/bundle_patch.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/storage/atomic_file.h"
#include "tests/server/support/server_test.h"

namespace {

using server_testing::ServerTest;

// The same arguments give the same content. Data byte i is i * 31 + seed cut to eight bits, so
// seed 1 starts 1, 32, 63 and seed 2 starts 2, 33, 64: two seeds differ in every data byte at an
// equal length.
std::vector<std::uint8_t> Archive(std::size_t bytes, std::uint8_t seed) {
    platform::BundleArchiveWriter writer;
    writer.AddText("greeting", "hello");
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + seed);
    writer.AddBytes("data", data);
    return writer.Build();
}

// Puts one bundle on the host and gives the client side its own cache under the scratch folder.
// The bundle is in place before the server starts, and the cache is ready before a test claims a
// partial download from it.
class ServerBundleDownloadTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        folder_ = scratch_ / "bundles" / "main_assets" / "Android" / "1.0.0";
        std::filesystem::create_directories(folder_);
        Publish(archive_);
        StartServer([this](game_server::ServerSettings& s) { s.bundleDirectory = scratch_ / "bundles"; });
        url_ = Server().Origin() + "/bundles/main_assets/Android/1.0.0/b";
        cache_->WaitUntilReady();
    }

    // Each call sets the date one second further back than the last (5, then 6 seconds before
    // now), so a quick replacement still gets a date of its own. An ASSERT here leaves only this
    // helper: the failure is recorded, but the calling test runs on.
    void Publish(const std::vector<std::uint8_t>& archive) {
        ASSERT_TRUE(platform::WriteFileAtomically(folder_ / "b", archive));
        // A file the host replaced within the same second would share its date.
        std::filesystem::last_write_time(folder_ / "b", std::filesystem::file_time_type::clock::now() -
                                                            std::chrono::seconds(5 + published_++));
    }

    // What an interrupted download of `url_` left: its first `bytes` bytes
    // and the validator the host gave for them.
    void KeepPart(std::size_t bytes) {
        // Fetches the whole file to learn the host's real ETag, then keeps only the first part of
        // the body. `bytes` must not exceed the body's size, since the span is built without a
        // check.
        const auto answer = Http().Get("/bundles/main_assets/Android/1.0.0/b");
        ASSERT_TRUE(answer);
        const auto paths = cache_->ClaimPartial(url_, hash_);
        ASSERT_TRUE(paths.resumable);
        ASSERT_TRUE(platform::WriteFileAtomically(
            paths.part, std::span(reinterpret_cast<const std::uint8_t*>(answer->body.data()), bytes)));
        const std::string etag = answer->get_header_value("ETag");
        ASSERT_TRUE(platform::WriteFileAtomically(
            paths.meta, std::span(reinterpret_cast<const std::uint8_t*>(etag.data()), etag.size())));
        // Gives the claim back before Fetch asks for the same url and hash, as an earlier run that
        // has ended would have.
        cache_->ReleasePartial(url_, hash_);
    }

    // Sends the request and polls until it is done or 20 seconds of real time have passed. It
    // returns a value, so it can only use EXPECT; a request that timed out is still returned, and
    // the caller's own checks then fail.
    std::unique_ptr<platform::BundleDownloadRequest> Fetch(std::uint32_t crc) {
        auto request = std::make_unique<platform::BundleDownloadRequest>(*cache_, client_, url_, hash_, crc);
        request->Send();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request->IsDone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_TRUE(request->IsDone());
        return request;
    }

    std::filesystem::path folder_;
    int published_ = 0;
    const std::vector<std::uint8_t> archive_ = Archive(300000, 1);
    std::string url_;
    // Both archives are fetched under this one hash, so a replaced bundle still finds the part
    // kept from the old one, and the hash cannot reveal the change.
    const platform::VersionHash hash_ = *platform::VersionHash::Parse(std::string(32, 'a'));
    // Declared before the cache that uses it, so it is built first and destroyed last.
    platform::WorkerPool workers_{2};
    std::unique_ptr<platform::BundleStorageCache> cache_ = std::make_unique<platform::BundleStorageCache>(
        scratch_ / "cache", workers_, platform::BundleStorageCache::Options{1ull << 30, [] { return std::nullopt; }});
    platform::HttpClient client_;
};

TEST_F(ServerBundleDownloadTest, AnInterruptedDownloadContinuesWithOnlyTheMissingBytes) {
    KeepPart(archive_.size() / 3);
    // The CRC is that of the whole archive, so the kept third and the fetched remainder must join
    // without a gap or an overlap.
    auto resumed = Fetch(platform::BundleCrc::Of(archive_));
    ASSERT_TRUE(resumed->OpenedBundle()) << resumed->ErrorText() << resumed->OpenFailureReason();
    EXPECT_EQ(resumed->StatusCode(), 206);
    EXPECT_EQ(resumed->ResumedFrom(), archive_.size() / 3);
    EXPECT_TRUE(resumed->OpenedBundle()->LoadAsset("greeting", std::nullopt));
    EXPECT_TRUE(cache_->IsCached(url_, hash_));
}

TEST_F(ServerBundleDownloadTest, ABundleReplacedInBetweenIsFetchedWhole) {
    // The part belongs to the first archive and is kept before the second is published, so its
    // stored ETag is the old file's. Status 200 and a resume point of 0 show that none of the old
    // half was used.
    KeepPart(archive_.size() / 2);
    const auto changed = Archive(300000, 2);
    Publish(changed);
    auto whole = Fetch(platform::BundleCrc::Of(changed));
    ASSERT_TRUE(whole->OpenedBundle()) << whole->ErrorText() << whole->OpenFailureReason();
    EXPECT_EQ(whole->StatusCode(), 200);
    EXPECT_EQ(whole->ResumedFrom(), 0u);
}

TEST_F(ServerBundleDownloadTest, APatchBesideTheListIsServedAndContinuedAsABundleIs) {
    // Version 1.0.0 is held; 1.0.1 changed one asset and has a patch from it.
    auto held = Fetch(platform::BundleCrc::Of(archive_));
    ASSERT_TRUE(held->OpenedBundle());
    platform::BundleArchiveWriter writer;
    writer.AddText("greeting", "hello again");
    // Repeats the data that Archive makes with seed 1, so the two versions differ only in the
    // greeting.
    std::vector<std::uint8_t> data(300000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 1);
    writer.AddBytes("data", data);
    const auto changed = writer.Build();
    const auto patch = *platform::MakeBundlePatch(archive_, changed);
    const auto next = scratch_ / "bundles" / "main_assets" / "Android" / "1.0.1";
    // The patch's name is made from the bundle's name and the hash of the version it starts from,
    // here the held one.
    const std::string file = platform::BundlePatchIndex::PatchFileFor("b", hash_);
    std::filesystem::create_directories(next / platform::BundlePatchIndex::kFolder);
    ASSERT_TRUE(platform::WriteFileAtomically(next / "b", changed));
    ASSERT_TRUE(platform::WriteFileAtomically(next / file, patch));
    platform::BundlePatchIndex index;
    // The entry carries the size and CRC of the patch itself, not of the bundle it produces.
    ASSERT_TRUE(index.Add("b", hash_, {file, patch.size(), platform::BundleCrc::Of(patch)}));
    const std::string text = index.Serialize();
    ASSERT_TRUE(platform::WriteFileAtomically(next / platform::BundlePatchIndex::kFileName,
                                              std::vector<std::uint8_t>(text.begin(), text.end())));
    std::filesystem::last_write_time(next / file, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(5));

    // An earlier run got half the patch, with the validator the host gave.
    const std::string patchUrl = Server().Origin() + "/bundles/main_assets/Android/1.0.1/" + file;
    // The new version needs a hash of its own, because the cache already holds the old one under
    // hash_.
    const auto newHash = *platform::VersionHash::Parse(std::string(32, 'b'));
    const auto answer = Http().Get("/bundles/main_assets/Android/1.0.1/" + file);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->body.size(), patch.size());
    // The partial file is claimed under the patch's url together with the new version's hash. A
    // claim under the bundle's url would describe a different download.
    const auto paths = cache_->ClaimPartial(patchUrl, newHash);
    ASSERT_TRUE(platform::WriteFileAtomically(paths.part, std::span(patch.data(), patch.size() / 2)));
    const std::string etag = answer->get_header_value("ETag");
    ASSERT_TRUE(platform::WriteFileAtomically(
        paths.meta, std::span(reinterpret_cast<const std::uint8_t*>(etag.data()), etag.size())));
    cache_->ReleasePartial(patchUrl, newHash);

    const std::string url = Server().Origin() + "/bundles/main_assets/Android/1.0.1/b";
    // The CRC given here is that of the finished new bundle, so the result is checked after
    // patching; the patch's own CRC comes from the index.
    platform::BundleDownloadRequest request(*cache_, client_, url, newHash, platform::BundleCrc::Of(changed));
    request.SetListedSize(changed.size());
    // The listed size and the index address are both set before Send.
    request.SetPatchIndexUrl(*platform::BundlePatchIndexUrlBeside(url));
    request.Send();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!request.IsDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(request.IsDone());
    ASSERT_TRUE(request.OpenedBundle()) << request.ErrorText() << request.PatchFallbackReason();
    // These values describe the transfer of the patch: a partial answer that continued at half the
    // patch's size.
    EXPECT_EQ(request.StatusCode(), 206);
    EXPECT_EQ(request.ResumedFrom(), patch.size() / 2);
    EXPECT_EQ(request.PatchBytes(), patch.size());
    // The result is stored under the bundle's url and new hash, where a full download would have
    // put it.
    EXPECT_TRUE(cache_->IsCached(url, newHash));
}

}  // namespace
