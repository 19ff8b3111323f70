// The authenticated HTTP operations and the one place where every answer of
// the game server is classified.
#include "framework/auth/settings/auth_settings.h"
#include "framework/core/config/server_url.h"
#include "framework/core/velder/velder.h"
#include "framework/representation/base64.h"
#include "framework/settings/backyard_settings.h"
#include "platform/device/guid.h"
#include "platform/log/log.h"

namespace VelderFramework {

namespace {

using Representation::Base64::Base64;

// Turns a text callback into the HandlingSucceeded form that send() takes, so text and bytes
// requests share one path. The test inside lets a caller pass no success callback at all.
HandlingSucceeded TextAnswer(Velder::TextSucceeded succeeded) {
    return [succeeded = std::move(succeeded)](const std::string& id, const HttpData& data) {
        if (succeeded) succeeded(id, DataAsText(data));
    };
}

// The bytes counterpart of TextAnswer: same wrapping, but the body is handed over through
// DataAsBytes.
HandlingSucceeded BytesAnswer(Velder::BytesSucceeded succeeded) {
    return [succeeded = std::move(succeeded)](const std::string& id, const HttpData& data) {
        if (succeeded) succeeded(id, DataAsBytes(data));
    };
}

}  // namespace

std::optional<std::string> Velder::ServerUrl(std::string_view path) {
    // Before EntryPoint the deployment settings are read as the framework will read them.
    const std::string base = velder ? velder->Settings().serverUrl : DeploymentSettings::Load().serverUrl;
    auto url = JoinServerUrl(base, path);
    if (!url) {
        // The path is shown, but a line break in it cannot start a line of its own.
        std::string shown(path);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        platform::Log::Warning("Velder.ServerUrl: not a path under the game server: " + shown);
    }
    return url;
}

// ---- the ten operations ----

std::string Velder::Http_Get(const std::string& url, TextSucceeded succeeded, Failed failed, HttpOptions options) {
    // A request without a body passes an empty string, so the HttpData given to the header
    // delegate holds text rather than bytes.
    return send(HttpOperation::Get, url, std::string(), TextAnswer(std::move(succeeded)), std::move(failed), options);
}
std::string Velder::Http_Post(const std::string& url, const std::string& data, TextSucceeded succeeded, Failed failed,
                              HttpOptions options) {
    return send(HttpOperation::Post, url, data, TextAnswer(std::move(succeeded)), std::move(failed), options);
}
std::string Velder::Http_Put(const std::string& url, const std::string& data, TextSucceeded succeeded, Failed failed,
                             HttpOptions options) {
    return send(HttpOperation::Put, url, data, TextAnswer(std::move(succeeded)), std::move(failed), options);
}
std::string Velder::Http_Delete(const std::string& url, TextSucceeded succeeded, Failed failed, HttpOptions options) {
    return send(HttpOperation::Delete, url, std::string(), TextAnswer(std::move(succeeded)), std::move(failed), options);
}
// Goes out as a GET, exactly like Http_Get; only the form in which the answer is delivered
// differs.
std::string Velder::Http_GetByBytes(const std::string& url, BytesSucceeded succeeded, Failed failed,
                                    HttpOptions options) {
    return send(HttpOperation::GetByBytes, url, std::string(), BytesAnswer(std::move(succeeded)), std::move(failed),
                options);
}
std::string Velder::Http_PostByBytes(const std::string& url, const std::string& data, BytesSucceeded succeeded,
                                     Failed failed, HttpOptions options) {
    return send(HttpOperation::PostByBytes, url, data, BytesAnswer(std::move(succeeded)), std::move(failed), options);
}
std::string Velder::Http_PutByBytes(const std::string& url, const std::string& data, BytesSucceeded succeeded,
                                    Failed failed, HttpOptions options) {
    return send(HttpOperation::PutByBytes, url, data, BytesAnswer(std::move(succeeded)), std::move(failed), options);
}
std::string Velder::Http_DeleteByBytes(const std::string& url, const std::string& data, BytesSucceeded succeeded,
                                       Failed failed, HttpOptions options) {
    return send(HttpOperation::DeleteByBytes, url, data, BytesAnswer(std::move(succeeded)), std::move(failed), options);
}
// This overload is chosen by the HttpBytes body. It uses PostBytes, where the upload is binary,
// while PostByBytes sends text and only receives bytes.
std::string Velder::Http_Post(const std::string& url, const HttpBytes& data, BytesSucceeded succeeded, Failed failed,
                              HttpOptions options) {
    return send(HttpOperation::PostBytes, url, data, BytesAnswer(std::move(succeeded)), std::move(failed), options);
}
// As for the Http_Post overload above: PutBytes uploads bytes, PutByBytes uploads text.
std::string Velder::Http_Put(const std::string& url, const HttpBytes& data, BytesSucceeded succeeded, Failed failed,
                             HttpOptions options) {
    return send(HttpOperation::PutBytes, url, data, BytesAnswer(std::move(succeeded)), std::move(failed), options);
}

// Replaces the hook that responseHeaderFollowUp calls with the announced version. Passing an empty
// function switches it off, because the hook is tested before it is called.
void Velder::Debug_SetOverridePoint_OnNewAppRequested(std::function<void(const std::string&)> onNewAppDetected) {
    if (Velder* self = instanceOrWarn("Debug_SetOverridePoint_OnNewAppRequested"))
        self->OnNewAppRequested = std::move(onNewAppDetected);
}

// ---- the request path ----

const char* Velder::MethodOf(HttpOperation operation) {
    // Several operations share one method, since they differ only in whether the body and the
    // answer are text or bytes. The result is also the method name shown to the header delegate
    // and the validation.
    switch (operation) {
    case HttpOperation::Get: case HttpOperation::GetByBytes: return "GET";
    case HttpOperation::Post: case HttpOperation::PostByBytes: case HttpOperation::PostBytes: return "POST";
    case HttpOperation::Put: case HttpOperation::PutByBytes: case HttpOperation::PutBytes: return "PUT";
    case HttpOperation::Delete: case HttpOperation::DeleteByBytes: return "DELETE";
    }
    // Reached only by a value that no case lists. connectionTask falls back to a GET as well, so
    // the name and the request sent stay in step.
    return "GET";
}

// Returns the connection id on each path, refused requests included, and passes the same id to the
// callbacks. A caller must expect failed to run before it has received the returned id, because
// two of the refusals below are delivered during the call.
std::string Velder::send(HttpOperation operation, const std::string& url, HttpData data, HandlingSucceeded succeeded,
                         Failed failed, HttpOptions options) {
    // An id chosen by the caller counts only if it is present and not empty; otherwise a new GUID
    // is made. Uniqueness of a chosen id is not checked here.
    std::string connectionId =
        options.userConnectionId && !options.userConnectionId->empty() ? *options.userConnectionId : platform::NewGuid();
    // From here on failed always has a target, so neither this method nor the answer handling has
    // to test it. The success side needs no such step, since TextAnswer and BytesAnswer test their
    // callback themselves.
    if (!failed) failed = [](const std::string&, int, const std::string&, VelderStatus) {};

    if (!velder) {
        // No dispatcher exists to deliver it later, so it is delivered at once.
        failed(connectionId, AuthSettings::VELDER_HTTP_CODE_INTERNAL_UNAUTHORIZED, "Velder is null.", VelderStatus{});
        return connectionId;
    }
    Velder& self = *velder;
    if (!self.IsRunning()) {
        // The same: the dispatcher that would deliver it has stopped.
        failed(connectionId, AuthSettings::VELDER_HTTP_CODE_INTERNAL_UNAUTHORIZED, "Velder is shut down.",
               VelderStatus{});
        return connectionId;
    }
    // Nothing is sent without a login. Unlike the two refusals above, this one goes through the
    // dispatcher, and its status carries isAuthFailed so that the caller can tell it from a
    // network failure.
    if (!Auth_IsAuthenticated()) {
        const ConnectionErrorInstance refusal(connectionId, "not authenticated.",
                                              VelderStatus{.inMaintenance = false, .isAuthFailed = true},
                                              std::move(failed));
        self.mainthreadDispatcher->Commit(refusal.FrameTask());
        return connectionId;
    }

    RequestHeaders ownHeader;
    // Refers to the map from the options if there is one and otherwise to the local one, so the
    // steps below need no second case.
    RequestHeaders& header = options.additionalHeader ? *options.additionalHeader : ownHeader;
    // The version fields are added first, so the delegate or OnHttpRequest sees them and can
    // change them.
    self.AddFrameworkHeaderParam(header);
    const std::string method = MethodOf(operation);
    // The delegate replaces OnHttpRequest; it does not run in addition to it. OnHttpRequest is
    // what sets Authorization, so an application that installs a delegate must add that field
    // itself if its server needs it.
    RequestHeaders requestHeader = self.httpRequestHeaderDelegate
                                       ? self.httpRequestHeaderDelegate(method, url, header, data)
                                       : self.OnHttpRequest(method, url, header, data);
    // The delegate works on the caller's map in place, as a reference would.
    header = requestHeader;

    // requestHeader, data and both callbacks are moved away here, which is why the copy back into
    // header has to come before this statement.
    self.mainthreadDispatcher->Commit(self.connectionTask(operation, connectionId, std::move(requestHeader), url,
                                                          std::move(data), std::move(succeeded), std::move(failed),
                                                          options.timeoutSec));
    return connectionId;
}

// An ordinary function, not a coroutine: it builds the callbacks and returns the task of the
// chosen _velderHttp call for send() to commit. Whether the connection reports an answer or a
// failure, the result passes through HttpResponseHandling, which decides which callback the caller
// gets.
platform::FrameTask Velder::connectionTask(HttpOperation operation, const std::string& connectionId,
                                           RequestHeaders requestHeader, const std::string& url, HttpData data,
                                           HandlingSucceeded succeeded, Failed failed, double timeoutSec) {
    // Relies on the order of the HttpOperation enumerators: those that answer in bytes must stand
    // at or after GetByBytes, and those that answer in text before it. A new enumerator has to
    // respect this.
    const bool bytesAnswer = operation >= HttpOperation::GetByBytes;
    const std::string method = MethodOf(operation);

    // A 2xx answer reaches the caller only after the application's validation.
    auto onAnswer = [this, method, url, succeeded, failed](const std::string& id, int code,
                                                           const ResponseHeaders& responseHeader, HttpData body) {
        // Runs only if HttpResponseHandling accepts the answer, so the application validates
        // nothing that was already refused for maintenance or authentication. Everything it needs
        // is captured by value, because it is called after connectionTask has returned.
        HandlingSucceeded accept = [this, method, url, responseHeader, succeeded, failed, code](
                                       const std::string& acceptedId, const HttpData& accepted) {
            std::string reason;
            // The kind of body held in the variant picks the overload, so an application that
            // validates both kinds has to override both.
            const bool valid = std::holds_alternative<std::string>(accepted)
                                   ? OnValidateHttpResponse(method, url, responseHeader, std::get<std::string>(accepted), reason)
                                   : OnValidateHttpResponse(method, url, responseHeader, std::get<HttpBytes>(accepted), reason);
            // A refusal keeps the HTTP code: a 200 answer turned down with the reason "bad format"
            // reaches failed as code 200, "bad format" and a default status. For
            // HttpResponseHandling it still was a success, so the response headers are followed up
            // either way.
            if (valid)
                succeeded(acceptedId, accepted);
            else
                failed(acceptedId, code, reason, VelderStatus{});
        };
        // The error reason must be empty here, since a 2xx code together with a reason would be
        // classified as an answer cut short.
        HttpResponseHandling(id, responseHeader, code, body, "", std::move(accept), failed);
    };
    // Failures are classified too, so that a maintenance or unauthorized code is recognised even
    // when the connection reports it as an error.
    auto onFailure = [this, failed, bytesAnswer](const std::string& id, int code, const std::string& reason,
                                                 const ResponseHeaders& responseHeader) {
        // Keeps the body in the form the operation promised, bytes or text, although there is
        // nothing in it.
        const HttpData empty = bytesAnswer ? HttpData(HttpBytes{}) : HttpData(std::string{});
        HttpResponseHandling(id, responseHeader, code, empty, reason, [](const std::string&, const HttpData&) {},
                             failed);
    };
    // The connection has separate callback types for text and bytes. These two adapters turn
    // either body into HttpData, so that onAnswer is written once.
    HTTPConnection::TextSucceeded textDone = [onAnswer](const std::string& id, int code,
                                                         const ResponseHeaders& headers, const std::string& body) {
        onAnswer(id, code, headers, body);
    };
    HTTPConnection::BytesSucceeded bytesDone = [onAnswer](const std::string& id, int code,
                                                           const ResponseHeaders& headers, const HttpBytes& body) {
        onAnswer(id, code, headers, body);
    };

    // Used by the operations that send text; PostBytes and PutBytes take the body as bytes from
    // data instead.
    const std::string text = DataAsText(data);
    switch (operation) {
    case HttpOperation::Get:
        return _velderHttp.Get(connectionId, requestHeader, url, textDone, onFailure, timeoutSec);
    case HttpOperation::Post:
        return _velderHttp.Post(connectionId, requestHeader, url, text, textDone, onFailure, timeoutSec);
    case HttpOperation::Put:
        return _velderHttp.Put(connectionId, requestHeader, url, text, textDone, onFailure, timeoutSec);
    case HttpOperation::Delete:
        return _velderHttp.Delete(connectionId, requestHeader, url, textDone, onFailure, timeoutSec);
    case HttpOperation::GetByBytes:
        return _velderHttp.GetByBytes(connectionId, requestHeader, url, bytesDone, onFailure, timeoutSec);
    case HttpOperation::PostByBytes:
        return _velderHttp.PostByBytes(connectionId, requestHeader, url, text, bytesDone, onFailure, timeoutSec);
    case HttpOperation::PutByBytes:
        return _velderHttp.PutByBytes(connectionId, requestHeader, url, text, bytesDone, onFailure, timeoutSec);
    case HttpOperation::DeleteByBytes:
        return _velderHttp.DeleteByBytes(connectionId, requestHeader, url, bytesDone, onFailure, timeoutSec);
    // Shares the name Post with the text form above; the HttpBytes argument and bytesDone select
    // the other overload.
    case HttpOperation::PostBytes:
        return _velderHttp.Post(connectionId, requestHeader, url, DataAsBytes(data), bytesDone, onFailure, timeoutSec);
    case HttpOperation::PutBytes:
        return _velderHttp.Put(connectionId, requestHeader, url, DataAsBytes(data), bytesDone, onFailure, timeoutSec);
    }
    // Fallback for a value no case lists, matching the GET that MethodOf returns for it.
    return _velderHttp.Get(connectionId, requestHeader, url, textDone, onFailure, timeoutSec);
}

// ---- request fields ----

void Velder::AddFrameworkHeaderParam(RequestHeaders& additionalRequestHeaders) {
    additionalRequestHeaders.Set(std::string(AuthSettings::AUTH_REQUESTHEADER_APPVERSION), OnAppVersionRequired());
    // The resource version is sent only once the asset bundle feature is Ready. The same state
    // decides in responseHeaderFollowUp whether the server's resource version is looked at.
    if (assetBundleFeatState == AssetBundleFeatState::Ready)
        additionalRequestHeaders.Set(std::string(AuthSettings::AUTH_REQUESTHEADER_RESVERSION),
                                     OnResourceVersionRequired());
}

// The token is loaded anew for each request, so a token saved by a refresh is used by the next
// request without further steps. The header arrives as a copy and takes effect only through the
// return value.
RequestHeaders Velder::OnHttpRequest(const std::string&, const std::string&, RequestHeaders requestHeader,
                                     const HttpData&) {
    requestHeader.Set("Authorization", Base64::FromString(tokenStore->Load().value_or("")));
    return requestHeader;
}

// Default validation of text answers: everything passes. An override that returns false should
// fill reason, since that text is handed to the caller's failed callback.
bool Velder::OnValidateHttpResponse(const std::string&, const std::string&, const ResponseHeaders&, const std::string&,
                                    std::string& reason) {
    reason.clear();
    return true;
}

// The same default for answers delivered as bytes.
bool Velder::OnValidateHttpResponse(const std::string&, const std::string&, const ResponseHeaders&, const HttpBytes&,
                                    std::string& reason) {
    reason.clear();
    return true;
}

// ---- classification ----

void Velder::HttpResponseHandling(const std::string& connectionId, const ResponseHeaders& responseHeader, int httpCode,
                                  const HttpData& data, const std::string& errorReason, HandlingSucceeded succeeded,
                                  HandlingFailed failed) {
    // Stands before all classification: the maintenance action and the router are not touched, and
    // the status keeps its default values.
    if (forceFailHttp) {
        failed(connectionId, httpCode, "intentional http failure.", VelderStatus{});
        return;
    }
    // Has to come before the tests below, because they and CheckAuthFailed must see the replaced
    // code rather than the real one.
    if (forceSetHttpCodeAsUnauthorized) httpCode = AuthSettings::AUTH_HTTP_CODE_UNAUTHORIZED;
    // A 2xx code with an error reason is an answer cut short (the connection
    // failed after the status line): a network failure, never a success.
    const bool cutShort = httpCode >= 200 && httpCode <= 299 && !errorReason.empty();
    // Without a complete answer the server's state is unknown, so neither check below runs and the
    // router is not told that the login expired. For example, code 0 with "timeout" and code 200
    // with "connection lost" both end here with a default status.
    if (httpCode <= 0 || cutShort) {
        failed(connectionId, httpCode, errorReason, VelderStatus{});
        return;
    }
    // Both checks are evaluated in full before being combined, because each has a side effect: one
    // commits the maintenance action, the other tells the router that the login expired. Call them
    // once per answer, or those effects are repeated.
    const bool inMaintenance = CheckMaintenance(httpCode, responseHeader);
    const bool isAuthFailed = CheckAuthFailed(httpCode, responseHeader);
    const VelderStatus status{.inMaintenance = inMaintenance, .isAuthFailed = isAuthFailed};
    if (httpCode >= 200 && httpCode <= 299) {
        // A good code can still be refused. With forceMaintenance set, for example, a 200 answer
        // goes to failed with inMaintenance true, and its body is not delivered.
        if (inMaintenance || isAuthFailed) {
            failed(connectionId, httpCode, "good status code but under maintenance or failed to auth or both.", status);
            return;
        }
        // The caller gets its data first; only then are the version headers acted on, so an
        // announcement cannot overtake the answer that carried it.
        succeeded(connectionId, data);
        responseHeaderFollowUp(responseHeader);
        return;
    }
    // What remains is a positive code outside 2xx. A 404 that matches neither special code arrives
    // with both flags false, while a maintenance or unauthorized code arrives with its flag set.
    failed(connectionId, httpCode, errorReason, status);
}

// Called only after an answer was accepted, so the headers of failed requests announce nothing.
// responseHeader may be null and is tested before each use.
void Velder::responseHeaderFollowUp(const ResponseHeaders& responseHeader) {
    if (assetBundleFeatState == AssetBundleFeatState::Ready && responseHeader) {
        const auto resversion = responseHeader->find(AuthSettings::AUTH_RESPONSEHEADER_RESVERSION);
        if (resversion != responseHeader->end()) OnResourceVersionAnnounced(resversion->second);
    }
    // Stays empty if there are no headers or the field is missing, and an empty version ends the
    // method below.
    std::string version;
    if (responseHeader) {
        const auto appversion = responseHeader->find(AuthSettings::AUTH_RESPONSEHEADER_APPVERSION);
        if (appversion != responseHeader->end()) version = appversion->second;
    }
    // Simulates an update by putting a "1" before the current version: "1.0.0" becomes "11.0.0".
    // It replaces whatever the server announced and works without any header.
    if (forceAppUpdated) version = "1" + OnAppVersionRequired();
    if (version.empty()) return;
    // The version is not compared with the running one here, so the hook is called for each
    // accepted answer that carries a version. It has to cope with repeats.
    if (OnNewAppRequested) OnNewAppRequested(version);
}

// IsMaintenance decides and this method acts. The action is committed to the dispatcher, not run
// inside the answer handling, and it is committed again for each further answer under maintenance.
bool Velder::CheckMaintenance(int httpCode, const ResponseHeaders& responseHeader) {
    if (!IsMaintenance(httpCode, responseHeader)) return false;
    if (onMaintenanceAction) mainthreadDispatcher->Commit(onMaintenanceAction());
    return true;
}

// The force flag makes any code count as maintenance; otherwise only the maintenance code does.
bool Velder::IsMaintenance(int httpCode, const ResponseHeaders&) {
    return forceMaintenance || httpCode == BackyardSettings::MAINTENANCE_CODE;
}

// Judges the code alone and ignores forceMaintenance, unlike IsMaintenance.
bool Velder::IsUnderMaintenance(int httpCode, const ResponseHeaders&) {
    return httpCode == BackyardSettings::MAINTENANCE_CODE;
}

// Same split as CheckMaintenance: IsAuthFailed decides, and here the router is told that the login
// expired. The result is true even when there is no router to tell.
bool Velder::CheckAuthFailed(int httpCode, const ResponseHeaders& responseHeader) {
    if (!IsAuthFailed(httpCode, responseHeader)) return false;
    if (_velderAuthRouter) _velderAuthRouter->Expired();
    return true;
}

// With forceFailAuthentication set, even a 200 answer counts as an authentication failure and so
// expires the login.
bool Velder::IsAuthFailed(int httpCode, const ResponseHeaders&) {
    return forceFailAuthentication || httpCode == AuthSettings::AUTH_HTTP_CODE_UNAUTHORIZED;
}

// The plain code test, without the force flag that IsAuthFailed takes into account.
bool Velder::IsUnauthorized(int httpCode, const ResponseHeaders&) {
    return httpCode == AuthSettings::AUTH_HTTP_CODE_UNAUTHORIZED;
}

}  // namespace VelderFramework
