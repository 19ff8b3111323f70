#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/backend/backend_error.h"
#include "platform/backend/backend_export.h"
#include "platform/backend/backend_user.h"
#include "platform/engine/component.h"

namespace platform {

// The client of the mobile backend service that keeps the game's accounts,
// as a component of a scene object (it needs the frame loop to hand results
// to the main thread).
//
// Every operation returns at once and later calls its completion exactly
// once, on the main thread in the frame loop, never inside the call itself:
// with no error on success, with the backend's error otherwise. Completions
// come in the order the operations were called. The current user is the
// client's session: set by a successful log-in, cleared by a successful
// log-out or deletion, at the moment the completion is called. Completions
// still pending when the component ends are dropped. Main thread only.
class VELDER_BACKEND_EXPORT MobileBackendClient : public Component {
public:
    using Completion = std::function<void(std::optional<BackendError> error)>;

    virtual void LogIn(std::string mailAddress, std::string password, Completion done) = 0;
    virtual void LogOut(Completion done) = 0;
    // The backend's sign-up by mail: the mail lets the addressee register.
    virtual void RequestAuthenticationMail(std::string mailAddress, Completion done) = 0;
    virtual void RequestPasswordResetMail(std::string mailAddress, Completion done) = 0;
    virtual void DeleteCurrentUser(Completion done) = 0;
    // None while nobody is logged in.
    virtual std::optional<BackendUser> CurrentUser() const = 0;

protected:
    using Component::Component;
};

}  // namespace platform
