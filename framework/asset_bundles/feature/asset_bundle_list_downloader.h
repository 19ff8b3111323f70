#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/asset_bundles/list/asset_bundle_list.h"
#include "framework/connections/handling/http_delegates.h"
#include "framework/framework_export.h"
#include "platform/clock/clock.h"
#include "platform/tasks/frame_task.h"

namespace platform {
class HttpClient;
}

namespace VelderFramework {

// (url, fields so far) -> the fields to send with a list download.
using AssetBundleListGetRequestHeaderDelegate =
    std::function<RequestHeaders(const std::string& url, RequestHeaders requestHeader)>;

// Downloads one list file and reads it. Main thread only; the clock and the
// HTTP client are borrowed and must outlive the tasks.
class VELDER_FRAMEWORK_EXPORT AssetBundleListDownloader {
public:
    using Done = std::function<void(const std::string& url, const AssetBundleList& list)>;
    using Failed = std::function<void(int code, const std::string& reason, VelderStatus status)>;
    using GetSucceeded = std::function<void(const std::string& connectionId, int code,
                                            const ResponseHeaders& responseHeaders, const std::string& text)>;
    using GetFailed = std::function<void(const std::string& connectionId, int code, const std::string& reason,
                                         const ResponseHeaders& responseHeaders)>;

    // Largest list text accepted; a bigger answer fails as a network error.
    static constexpr std::size_t MAX_LIST_BYTES = 16u << 20;

    // A missing request-header delegate sends the fields unchanged; a missing
    // response delegate accepts 200..298 and fails every other code.
    AssetBundleListDownloader(AssetBundleListGetRequestHeaderDelegate requestHeader,
                              HttpResponseHandlingDelegate responseHandling, const platform::Clock& clock,
                              platform::HttpClient& http);

    // One list download, read as a list. A text that is not a list, or whose
    // identity is not a plain file name (it names the stored file), fails
    // with the answer's code and a reason saying so. timeoutSec 0.0: none.
    platform::FrameTask DownloadAssetBundleList(std::string url, Done done, Failed failed, double timeoutSec = 0.0);
    // The GET itself.
    platform::FrameTask DownloadAssetBundleListFrameTask(std::string connectionId,
                                                         std::optional<RequestHeaders> requestHeader, std::string url,
                                                         GetSucceeded succeeded, GetFailed failed, double timeoutSec);

    HttpResponseHandlingDelegate httpResponseHandlingDelegate;
    AssetBundleListGetRequestHeaderDelegate assetBundleGetRequestHeaderDelegate;

private:
    const platform::Clock* clock;
    platform::HttpClient* http;
};

}  // namespace VelderFramework
