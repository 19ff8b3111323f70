/*
 * Puts a web page's markup view inside a caller-supplied scroll view and wires its traffic to the
 * framework's HTTP delegates. The scroll view is validated first, then the settings and two
 * adapter callbacks are built, and only then is the view generated and moved under the content
 * object. The adapters convert between the markup package's byte and callback types and the
 * framework's HttpData and handling types. They own what they capture, so they keep working after
 * the function that built them has returned.
 */
#include "framework/maintenance/information_view.h"

#include "platform/engine/scene_object.h"
#include "platform/markup/markup_view.h"
#include "platform/markup/markup_view_events.h"
#include "platform/ui/layout_rect.h"
#include "platform/webview/web_origin.h"

namespace VelderFramework {

namespace {

// Looks at the object's own components only, so a handler on a child or parent does not count.
bool ReceivesMarkupEvents(const platform::SceneObject& object) {
    for (const auto& component : object.Components())
        if (dynamic_cast<const platform::markup::MarkupViewEvents*>(component.get())) return true;
    return false;
}

}  // namespace

// The event check runs first, so a scroll view lacking both pieces is reported for the missing
// event component. On return `content` is never null.
InformationScrollView CheckInformationScrollView(platform::SceneObject& scrollView) {
    if (!ReceivesMarkupEvents(scrollView))
        throw InformationViewError(
            "the information scroll view must have a component that implements the markup view's event handler "
            "(platform::markup::MarkupViewEvents).");
    platform::SceneObject* content = scrollView.FindInHierarchy("Content");
    if (!content)
        throw InformationViewError(
            "the information scroll view must have a \"Content\" object like the default scroll view of the UI "
            "system.");
    return InformationScrollView{content};
}

platform::SceneObject& ShowInformationView(platform::HttpClient& http, platform::SceneObject& scrollView,
                                           const std::string& url, const std::string& viewName,
                                           const std::string& serverUrl, HttpRequestHeaderDelegate requestHeader,
                                           HttpResponseHandlingDelegate responseHandling) {
    // Has to stay ahead of GenerateSingleView: a throw here leaves no half-built view in the
    // scene.
    const InformationScrollView checked = CheckInformationScrollView(scrollView);
    const auto* rect = scrollView.GetComponent<platform::LayoutRect>();
    // A scroll view without a LayoutRect is not an error; the view is then generated with a
    // value-initialised size.
    const platform::Vector2 size = rect ? rect->Size() : platform::Vector2{};

    platform::markup::MarkupViewSettings settings;
    settings.headerOrigin = platform::WebOrigin::Of(serverUrl);
    platform::markup::MarkupDelegates delegates;
    // The view asks only for the server's own requests; the check is kept
    // here too, so that the framework's fields stay with the server whatever
    // the view is told.
    delegates.requestHeader = [requestHeader = std::move(requestHeader), origin = settings.headerOrigin](
                                  const std::string& method, const std::string& requestUrl,
                                  platform::HttpHeaderList header, const platform::markup::MarkupBytes& data) {
        // An absent server origin is ruled out before the comparison, because a request address
        // without an origin could otherwise count as equal to it. On this path the header list
        // goes back unchanged.
        if (!requestHeader || !origin || platform::WebOrigin::Of(requestUrl) != origin) return header;
        return requestHeader(method, requestUrl, std::move(header), HttpData(HttpBytes(data.begin(), data.end())));
    };
    delegates.responseHandling = [responseHandling = std::move(responseHandling)](
                                     const std::string& connectionId, const ResponseHeaders& responseHeader,
                                     int httpCode, const platform::markup::MarkupBytes& data,
                                     const std::string& errorReason, platform::markup::ResponseSucceeded succeeded,
                                     platform::markup::ResponseFailed failed) {
        // Takes ownership of the package's continuation, so the handler may keep it and answer
        // after this delegate has returned.
        HandlingSucceeded onSucceeded = [succeeded = std::move(succeeded)](const std::string& id, const HttpData& body) {
            // Bytes as they came are handed on without another copy (a picture may be megabytes).
            if (const auto* bytes = std::get_if<HttpBytes>(&body))
                succeeded(id, *bytes);
            else
                succeeded(id, DataAsBytes(body));
        };
        // The package's continuation takes no status: it is dropped here.
        HandlingFailed onFailed = [failed = std::move(failed)](const std::string& id, int code,
                                                               const std::string& reason, VelderStatus) {
            failed(id, code, reason);
        };
        // The body is copied into an HttpData of its own, since `data` is only borrowed from the
        // view.
        responseHandling(connectionId, responseHeader, httpCode, HttpData(HttpBytes(data.begin(), data.end())),
                         errorReason, std::move(onSucceeded), std::move(onFailed));
    };

    platform::SceneObject& view =
        platform::markup::GenerateSingleView(http, scrollView, url, size, std::move(delegates), viewName, settings);
    // The local offset is kept and now counts from the content object: a view at (0, -10) stays at
    // (0, -10) beneath it.
    view.SetParent(checked.content, platform::SceneObject::ParentChange::KeepLocalPosition);
    return view;
}

}  // namespace VelderFramework
