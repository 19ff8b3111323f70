// Bundles from a plain static host: nginx with the configuration the bundle
// tool's documentation shows, serving a published folder. A download cut
// half way continues against nginx's own validators: only the missing bytes
// while the file is the same, the whole file once it was replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_download_request.h"
#include "platform/storage/atomic_file.h"
#include "tests/server/support/child_process.h"
#include "tests/server/support/server_farm.h"
#include "tests/support/link_simulator.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An archive that does not compress, so the transfer is as long as `bytes`.
std::vector<std::uint8_t> Archive(std::size_t bytes, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(bytes);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    platform::BundleArchiveWriter writer;
    writer.AddBytes("data", data);
    return writer.Build();
}

class StaticBundleHostTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_);
        Publish(archive_);
        // A free port may be taken between asking and binding: a few tries.
        for (int attempt = 0; !host_; ++attempt) {
            port_ = server_testing::FreeLoopbackPort();
            try {
                host_ = server_testing::StartStaticBundleHost(scratch_ / "nginx", port_, scratch_ / "published");
            } catch (const std::runtime_error&) {
                if (attempt == 2) throw;
            }
        }
        link_ = std::make_unique<testing_support::LinkSimulator>(port_, testing_support::LinkProfile{.bytesPerSecond = kRate});
        url_ = link_->Url("/bundles/main_assets/Android/1.0.0/b");
        cache_->WaitUntilReady();
    }

    void Publish(const std::vector<std::uint8_t>& archive) {
        ASSERT_TRUE(platform::WriteFileAtomically(folder_ / "b", archive));
        // nginx's validators are the file's date and size: a file replaced
        // within the same second must not share them.
        std::filesystem::last_write_time(folder_ / "b",
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10 - published_++));
    }

    void WaitDone(platform::BundleDownloadRequest& request) {
        const auto deadline = Clock::now() + 20s;
        while (!request.IsDone() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(request.IsDone());
    }

    // A download through the link, cut once half the bundle is on the disk.
    void DownloadAndCutHalfWay() {
        platform::BundleDownloadRequest cut(*cache_, client_, url_, hash_, platform::BundleCrc::Of(archive_));
        cut.Send();
        const auto deadline = Clock::now() + 20s;
        while (!cut.IsDone() && cut.BytesReceived() < archive_.size() / 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(cut.IsDone()) << "the link is paced: the bundle cannot be whole yet";
        link_->Cut();
        WaitDone(cut);
        ASSERT_TRUE(cut.IsNetworkError());
        ASSERT_FALSE(cache_->IsCached(url_, hash_));
    }

    // Paced so that a cut lands in the middle of the transfer.
    static constexpr std::uint64_t kRate = 2 * 1024 * 1024;
    testing_support::ScratchDir scratch_;
    const std::filesystem::path folder_ = scratch_ / "published" / "main_assets" / "Android" / "1.0.0";
    int published_ = 0;
    const std::vector<std::uint8_t> archive_ = Archive(1536 * 1024, 1);
    std::uint16_t port_ = 0;
    std::unique_ptr<server_testing::ChildProcess> host_;
    std::unique_ptr<testing_support::LinkSimulator> link_;
    std::string url_;
    const platform::VersionHash hash_ = *platform::VersionHash::Parse(std::string(32, 'a'));
    platform::WorkerPool workers_{2};
    std::unique_ptr<platform::BundleStorageCache> cache_ = std::make_unique<platform::BundleStorageCache>(
        scratch_ / "cache", workers_, platform::BundleStorageCache::Options{1ull << 30, [] { return std::nullopt; }});
    platform::HttpClient client_;
};

TEST_F(StaticBundleHostTest, ACutDownloadContinuesWithARangeAgainstNginxsValidators) {
    DownloadAndCutHalfWay();
    platform::BundleDownloadRequest resumed(*cache_, client_, url_, hash_, platform::BundleCrc::Of(archive_));
    resumed.Send();
    WaitDone(resumed);
    ASSERT_TRUE(resumed.OpenedBundle()) << resumed.ErrorText() << resumed.OpenFailureReason();
    EXPECT_EQ(resumed.StatusCode(), 206);
    EXPECT_GE(resumed.ResumedFrom(), archive_.size() / 2);
    EXPECT_LT(resumed.ResumedFrom(), archive_.size());
    // The CRC check covers the whole file: kept bytes and the range together.
    EXPECT_FALSE(resumed.CrcMismatched());
    EXPECT_TRUE(cache_->IsCached(url_, hash_));
    ASSERT_TRUE(resumed.ResponseHeaders());
    EXPECT_EQ(resumed.ResponseHeaders()->count("Content-Range"), 1u) << "nginx answered the range itself";
}

TEST_F(StaticBundleHostTest, ABundleReplacedAfterTheCutIsFetchedWholeByNginxsIfRange) {
    DownloadAndCutHalfWay();
    const auto changed = Archive(1536 * 1024, 2);
    Publish(changed);
    platform::BundleDownloadRequest whole(*cache_, client_, url_, hash_, platform::BundleCrc::Of(changed));
    whole.Send();
    WaitDone(whole);
    ASSERT_TRUE(whole.OpenedBundle()) << whole.ErrorText() << whole.OpenFailureReason();
    EXPECT_EQ(whole.StatusCode(), 200) << "the kept validator no longer holds: the whole file";
    EXPECT_EQ(whole.ResumedFrom(), 0u);
}

TEST_F(StaticBundleHostTest, TheHostServesPublishedFilesAndNothingHidden) {
    const auto hidden = scratch_ / "published" / "main_assets" / "Android" / ".1.0.1.building-7";
    std::filesystem::create_directories(hidden);
    ASSERT_TRUE(platform::WriteFileAtomically(hidden / "b", archive_));
    ASSERT_TRUE(platform::WriteFileAtomically(folder_ / ".b.part", archive_));
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"/bundles/main_assets/Android/1.0.0/b", 200},
        // A list host URL ending in "/" joined with the identity the client appends.
        {"/bundles//main_assets/Android/1.0.0/b", 200},
        {"/bundles/main_assets/Android/.1.0.1.building-7/b", 404},
        {"/bundles/main_assets/Android/1.0.0/.b.part", 404},
        {"/bundles/main_assets/Android/1.0.0/missing", 404},
        {"/bundles/main_assets/Android/1.0.0/", 403},
    };
    for (const auto& c : cases) {
        auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get,
                                                               "http://127.0.0.1:" + std::to_string(port_) + c.path);
        request->SetTimeout(10s);
        client_.Send(request);
        const auto deadline = Clock::now() + 15s;
        while (!request->IsDone() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(request->IsDone()) << c.path;
        EXPECT_FALSE(request->IsNetworkError()) << c.path << ": " << request->ErrorText();
        EXPECT_EQ(request->StatusCode(), c.status) << c.path;
    }
}

}  // namespace
