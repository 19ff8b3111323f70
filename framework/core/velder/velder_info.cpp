// The information view: a markup page shown in the app's UI, its requests
// passing the framework's HTTP handling.
#include "framework/auth/settings/auth_settings.h"
#include "framework/core/velder/velder.h"
#include "framework/maintenance/information_view.h"
#include "platform/engine/scene_object.h"

namespace VelderFramework {

void Velder::Info_Show(platform::SceneObject& scrollView, const std::string& url, const std::string& viewName) {
    // A malformed scroll view is the caller's mistake whether or not a framework runs.
    CheckInformationScrollView(scrollView);
    Velder* self = instanceOrWarn("Info_Show");
    if (!self) return;

    // The view lives in the app's UI and may outlive this object; its
    // requests then get what a missing framework gives.
    std::weak_ptr<void> alive = self->lifetime;
    HttpRequestHeaderDelegate requestHeader = [self, alive](const std::string& method, const std::string& requestUrl,
                                                            RequestHeaders header, const HttpData& data) {
        if (alive.expired() || !self->httpRequestHeaderDelegate) return header;
        return self->httpRequestHeaderDelegate(method, requestUrl, std::move(header), data);
    };
    HttpResponseHandlingDelegate responseHandling =
        [self, alive](const std::string& connectionId, const ResponseHeaders& responseHeader, int httpCode,
                      const HttpData& data, const std::string& errorReason, HandlingSucceeded succeeded,
                      HandlingFailed failed) {
            if (alive.expired())
                return failed(connectionId, AuthSettings::VELDER_HTTP_CODE_INTERNAL_UNAUTHORIZED, "Velder is null.",
                              VelderStatus{});
            if (self->httpResponseHandlingDelegate)
                self->httpResponseHandlingDelegate(connectionId, responseHeader, httpCode, data, errorReason,
                                                   std::move(succeeded), std::move(failed));
            else
                self->HttpResponseHandling(connectionId, responseHeader, httpCode, data, errorReason,
                                           std::move(succeeded), std::move(failed));
        };
    ShowInformationView(self->services.http, scrollView, url, viewName, self->services.settings.serverUrl,
                        std::move(requestHeader), std::move(responseHandling));
}

}  // namespace VelderFramework
