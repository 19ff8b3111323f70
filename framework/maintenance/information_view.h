#pragma once

#include <stdexcept>
#include <string>

#include "framework/connections/handling/http_delegates.h"
#include "framework/framework_export.h"

namespace platform {
class HttpClient;
class SceneObject;
}  // namespace platform

namespace VelderFramework {

// A scroll view that cannot hold an information view: a caller's mistake,
// raised before anything is created.
class VELDER_FRAMEWORK_EXPORT InformationViewError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What an information scroll view offers the view: the object it goes under.
struct VELDER_FRAMEWORK_EXPORT InformationScrollView {
    platform::SceneObject* content = nullptr;
};

// Checks `scrollView` as an information view needs it: a component that
// receives the markup view's events, and among the object and its
// descendants (depth first, the object itself first) one named "Content".
// Throws InformationViewError naming the missing piece.
VELDER_FRAMEWORK_EXPORT InformationScrollView CheckInformationScrollView(platform::SceneObject& scrollView);

// Builds the markup view of `url` named `viewName`, the size of
// `scrollView`'s layout rectangle, with `scrollView` as its event receiver,
// and puts it under the "Content" object in that object's coordinate frame.
// Every answer of the view passes `responseHandling`; `requestHeader` is
// asked only for requests to the origin of `serverUrl` (the game server), so
// a page's pictures or links on another site are fetched without the
// framework's fields (its token among them). Returns the view.
VELDER_FRAMEWORK_EXPORT platform::SceneObject& ShowInformationView(platform::HttpClient& http, platform::SceneObject& scrollView,
                                           const std::string& url, const std::string& viewName,
                                           const std::string& serverUrl, HttpRequestHeaderDelegate requestHeader,
                                           HttpResponseHandlingDelegate responseHandling);

}  // namespace VelderFramework
