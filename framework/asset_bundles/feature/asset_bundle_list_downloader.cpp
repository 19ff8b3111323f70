/*
 * Downloads an asset bundle list as text, passes the response through a delegate, and hands the
 * parsed list to done or a reason to failed. DownloadAssetBundleList prepares the headers and
 * callbacks, and DownloadAssetBundleListFrameTask sets up the transfer. Successful and failed
 * transfers go through the same response delegate, and a text it accepts must still parse and have
 * a plain file name as its identity. The callbacks use this object's delegate through this, so the
 * object must outlive the download.
 */
#include "framework/asset_bundles/feature/asset_bundle_list_downloader.h"

#include <memory>

#include "framework/asset_bundles/list/asset_bundles_settings.h"
#include "framework/asset_bundles/loader/basic_delegates.h"
#include "framework/asset_bundles/loader/text_download.h"
#include "platform/device/guid.h"
#include "platform/http/http_client.h"
#include "platform/http/http_request.h"

namespace VelderFramework {

AssetBundleListDownloader::AssetBundleListDownloader(AssetBundleListGetRequestHeaderDelegate requestHeader,
                                                     HttpResponseHandlingDelegate responseHandling,
                                                     const platform::Clock& clock_, platform::HttpClient& http_)
    : httpResponseHandlingDelegate(std::move(responseHandling)),
      assetBundleGetRequestHeaderDelegate(std::move(requestHeader)),
      clock(&clock_),
      http(&http_) {
    // An empty delegate is replaced by the basic one, so the download code can call both without
    // checking them.
    if (!assetBundleGetRequestHeaderDelegate) assetBundleGetRequestHeaderDelegate = BasicRequestHeaderDelegate();
    if (!httpResponseHandlingDelegate) httpResponseHandlingDelegate = BasicResponseHandlingDelegate();
}

// This is a coroutine, so url, done and failed are taken by value: its frame then owns them across
// suspension, where a reference to a caller's temporary would dangle.
platform::FrameTask AssetBundleListDownloader::DownloadAssetBundleList(std::string url, Done done, Failed failed,
                                                                       double timeoutSec) {
    // The new GUID gives each download its own id, even when two of them fetch the same url.
    const std::string connectionId =
        std::string(AssetBundlesSettings::ASSETBUNDLES_ASSETBUNDLELIST_PREFIX) + platform::NewGuid();
    RequestHeaders headers = assetBundleGetRequestHeaderDelegate(url, RequestHeaders{});
    // Adapts failed to the signature the response delegate expects; the connection id is dropped.
    auto innerFailed = [failed](const std::string&, int code, const std::string& reason, VelderStatus status) {
        failed(code, reason, status);
    };
    auto get = DownloadAssetBundleListFrameTask(
        connectionId, std::move(headers), url,
        [this, url, done, failed, innerFailed](const std::string& id, int code, const ResponseHeaders& responseHeaders,
                                               const std::string& text) {
            // The transfer itself succeeded, so the error text is empty. The list is read only if
            // the delegate calls its success callback.
            httpResponseHandlingDelegate(
                id, responseHeaders, code, HttpData{text}, std::string(),
                [url, done, failed, code](const std::string&, const HttpData& data) {
                    auto read = ReadAssetBundleList(DataAsText(data));
                    // Failures from here on keep the code of the transfer, so failed can receive a
                    // success code such as 200 and must go by the reason.
                    if (const auto* failure = std::get_if<ListReadFailure>(&read))
                        return failed(code, failure->reason, VelderStatus{});
                    const auto& list = std::get<AssetBundleList>(read);
                    // The identity comes from the downloaded text, so it is checked before done
                    // can receive the list.
                    if (!IsPlainListIdentity(list.identity))
                        return failed(code, "refused AssetBundleList: identity:\"" + list.identity +
                                                "\" is not a plain file name.",
                                      VelderStatus{});
                    done(url, list);
                },
                innerFailed);
        },
        [this, innerFailed](const std::string& id, int code, const std::string& reason,
                            const ResponseHeaders& responseHeaders) {
            // The success callback is empty because a failed transfer has no list to deliver;
            // failed is reached through innerFailed.
            httpResponseHandlingDelegate(id, responseHeaders, code, HttpData{std::string()}, reason,
                                         [](const std::string&, const HttpData&) {}, innerFailed);
        },
        timeoutSec);
    co_yield std::move(get);
}

platform::FrameTask AssetBundleListDownloader::DownloadAssetBundleListFrameTask(
    std::string connectionId, std::optional<RequestHeaders> requestHeader, std::string url, GetSucceeded succeeded,
    GetFailed failed, double timeoutSec) {
    // url is copied, not moved, because the two messages after it in the same initializer still
    // use it.
    TextDownload download{std::move(connectionId), std::move(requestHeader), url, MAX_LIST_BYTES, timeoutSec,
                          "timeout to download assetBundleList:" + url,
                          "failed to load assetBundle. assetBundleList:" + url + " was not downloaded."};
    return DownloadTextFrameTask(*clock, *http, std::move(download), std::move(succeeded), std::move(failed));
}

}  // namespace VelderFramework
