/*
 * Checks that a transfer lane caps how many bundle downloads are on the network at once and starts
 * waiting ones by itself. The fixture publishes sample archives on a loopback server and holds
 * back chosen answers, so their transfers keep the lane occupied while the test looks. Requests
 * sharing a lane are sent in order, and the server's count of received requests shows which really
 * went out. Releasing the held answers lets the waiting downloads run until each remaining request
 * ends with its bundle opened.
 */
#include "platform/bundles/bundle_transfer_lane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_download_request.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "tests/platform/bundles/bundle_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using platform::BundleDownloadRequest;
using platform::BundleTransferLane;
using testing_support::TestResponse;

// Bundle downloads through lanes of a given width, from the loopback server,
// into a storage cache in a scratch directory.
class BundleTransferLaneTest : public testing::Test {
protected:
    BundleTransferLaneTest() { cache.WaitUntilReady(); }

    // `count` bundles at /0, /1, ... (each its own bytes); those in `held`
    // are held until released.
    void Publish(int count, const std::vector<int>& held = {}) {
        for (int i = 0; i < count; ++i) {
            auto response = TestResponse::Text(200, bundle_test::AsText(Archive(i)));
            if (std::find(held.begin(), held.end(), i) != held.end()) response = TestResponse::Held(response);
            server.Respond("GET", "/" + std::to_string(i), response);
        }
    }
    std::unique_ptr<BundleDownloadRequest> Send(int i, const std::shared_ptr<BundleTransferLane>& lane) {
        // The expected CRC is computed from the same deterministic archive that Publish serves for
        // this index, so a mixed-up answer would not match it.
        auto request = std::make_unique<BundleDownloadRequest>(cache, client, server.Url("/" + std::to_string(i)),
                                                               bundle_test::Hash('1'), platform::BundleCrc::Of(Archive(i)));
        // The lane has to be set before Send, which is where the request starts or begins to wait.
        request->SetTransferLane(lane);
        request->Send();
        return request;
    }

    // Order matters: the cache takes the directory and the workers, so it is declared after them
    // and destroyed before them.
    testing_support::ScratchDir dir;
    platform::WorkerPool workers{2};
    platform::HttpClient client;
    testing_support::TestHttpServer server;
    platform::BundleStorageCache cache{dir / "cache", workers};
    static std::vector<std::uint8_t> Archive(int i) {
        // The seed keeps the bundles apart: the first data byte is 1 for bundle 0 and 2 for bundle
        // 1.
        return bundle_test::SampleArchive(1000, static_cast<std::uint8_t>(i + 1));
    }
};

TEST_F(BundleTransferLaneTest, AtMostItsWidthTransferAndTheNextStartsAsOneEnds) {
    for (const std::size_t width : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(width);
        // Both widths use the same URLs and hash, so bundles left from the first round must not
        // spare the second its transfers.
        cache.ClearAll();
        const auto before = server.ReceivedCount();
        // As many answers are held as the lane is wide, so it is full and the others must wait.
        Publish(4, width == 1 ? std::vector<int>{0} : std::vector<int>{0, 1});
        const auto lane = std::make_shared<BundleTransferLane>(width);
        std::vector<std::unique_ptr<BundleDownloadRequest>> requests;
        for (int i = 0; i < 4; ++i) requests.push_back(Send(i, lane));
        ASSERT_TRUE(server.WaitForHeld(width));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a transfer past the width would show by now
        EXPECT_EQ(server.ReceivedCount() - before, width);
        server.ReleaseHeld();
        // Nobody looks at the requests: the lane alone moves them on.
        EXPECT_TRUE(server.WaitForReceived(before + 4));
        for (auto& request : requests) {
            ASSERT_TRUE(bundle_test::WaitDone(*request));
            EXPECT_TRUE(request->OpenedBundle());
        }
    }
}

TEST_F(BundleTransferLaneTest, AWaitingTransferGivenUpIsNeverSentAndTheLaneGoesOn) {
    Publish(3, {0});
    const auto lane = std::make_shared<BundleTransferLane>(1);
    auto first = Send(0, lane);
    auto aborted = Send(1, lane);
    auto dropped = Send(2, lane);
    ASSERT_TRUE(server.WaitForHeld(1));
    aborted->Abort();
    EXPECT_TRUE(aborted->IsDone()) << "it never ran: it ends at once";
    EXPECT_TRUE(aborted->IsNetworkError());
    EXPECT_EQ(aborted->ErrorText(), "aborted");
    dropped.reset();  // returns at once: nothing of it is on the network
    server.ReleaseHeld();
    ASSERT_TRUE(bundle_test::WaitDone(*first));
    EXPECT_TRUE(first->OpenedBundle());
    // The lane is free again for the next.
    auto again = Send(2, lane);
    ASSERT_TRUE(bundle_test::WaitDone(*again));
    EXPECT_TRUE(again->OpenedBundle());
    // Only /0 and the second request for /2 arrived; the aborted and dropped ones add nothing.
    EXPECT_EQ(server.ReceivedCount(), 2u);
}

}  // namespace
