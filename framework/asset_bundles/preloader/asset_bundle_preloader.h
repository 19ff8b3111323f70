#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/asset_bundles/loader/asset_bundle_loader.h"
#include "framework/asset_bundles/preloader/preload_list.h"
#include "framework/connections/handling/http_delegates.h"
#include "framework/framework_export.h"
#include "platform/clock/clock.h"
#include "platform/tasks/frame_task.h"

namespace platform {
class HttpClient;
}

namespace VelderFramework {

// (url, fields so far) -> the fields to send with a preload-list download.
using PreloadListGetRequestHeaderDelegate =
    std::function<RequestHeaders(const std::string& url, RequestHeaders requestHeader)>;

// Fills the bundle storage cache ahead of use: the named bundles and their
// direct dependencies that are neither cached nor open in memory, after the
// caller said go, at most maxParallelCount downloads at a time. A run keeps
// its state in its own frame task; the preloader keeps none between runs.
// Main thread only; the clock and HTTP client are borrowed.
class VELDER_FRAMEWORK_EXPORT AssetBundlePreloader {
public:
    using Proceed = std::function<void()>;
    using OnBeforePreloading =
        std::function<void(const std::vector<std::string>& willLoadBundleNames, Proceed proceed, Proceed cancel)>;
    // After each bundle fetched: the fraction of the run's bundles fetched so
    // far. A run that was not cancelled ends with 1 before done(), also when
    // bundles failed (they do not advance it) or it had nothing to fetch.
    using Progress = std::function<void(double fraction)>;
    // Bytes of the bundles fetched so far and of all the run fetches (their
    // sizes from the lists), after each bundle that arrived.
    using BytesProgress = std::function<void(std::int64_t bytesDone, std::int64_t bytesTotal)>;
    using Done = std::function<void()>;
    using PreloadFailed = std::function<void(int code, const std::string& reason, VelderStatus status)>;
    using BundlePreloadFailed = AssetBundleLoader::LoadFailed;
    using GetSucceeded = std::function<void(const std::string& connectionId, int code,
                                            const ResponseHeaders& responseHeaders, const std::string& text)>;
    using GetFailed = std::function<void(const std::string& connectionId, int code, const std::string& reason,
                                         const ResponseHeaders& responseHeaders)>;

    // Largest preload-list text accepted.
    static constexpr std::size_t MAX_PRELOAD_LIST_BYTES = 4u << 20;

    // A missing request-header delegate sends the fields unchanged; a missing
    // response delegate accepts 200..298 and fails every other code.
    AssetBundlePreloader(PreloadListGetRequestHeaderDelegate requestHeader,
                         HttpResponseHandlingDelegate responseHandling, const platform::Clock& clock,
                         platform::HttpClient& http);

    // Fetches the preload list at `listUrl`, then runs it as below. timeoutSec 0.0: none.
    platform::FrameTask Preload(AssetBundleLoader* loader, std::string listUrl, OnBeforePreloading onBeforePreloading,
                                Progress progress, Done done, PreloadFailed preloadFailed,
                                BundlePreloadFailed bundlePreloadFailed, int maxParallelCount = 1,
                                double timeoutSec = 0.0, BytesProgress bytesProgress = {});
    // Runs `preloadList`. Before asking, the run checks that the bundles it
    // would fetch fit in the storage cache's free space; when they do not, it
    // fails (code -1) saying so and fetches nothing.
    platform::FrameTask Preload(AssetBundleLoader* loader, std::optional<PreloadList> preloadList,
                                OnBeforePreloading onBeforePreloading, Progress progress, Done done,
                                PreloadFailed preloadFailed, BundlePreloadFailed bundlePreloadFailed,
                                int maxParallelCount = 1, BytesProgress bytesProgress = {});

    // Asks onBeforePreloading once and waits, one frame at a time, for its
    // answer; `go` holds it when the task ends (at least one frame after).
    platform::FrameTask shouldContinuePreloading(std::vector<std::string> willLoadBundleNames,
                                                 OnBeforePreloading onBeforePreloading, std::shared_ptr<bool> go);
    platform::FrameTask DownloadPreloadList(std::string connectionId, std::optional<RequestHeaders> requestHeader,
                                            std::string url, GetSucceeded succeeded, GetFailed failed,
                                            double timeoutSec = 0.0);

    HttpResponseHandlingDelegate httpResponseHandlingDelegate;
    PreloadListGetRequestHeaderDelegate preloadListGetRequestHeaderDelegate;

private:
    const platform::Clock* clock;
    platform::HttpClient* http;
};

}  // namespace VelderFramework
