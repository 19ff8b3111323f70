#pragma once

#include <string>

#include "framework/core/config/deployment_settings.h"

namespace Const {

// Constants of the mirlo shell.
//
// SERVER_URL is the game server base URL: scheme and host followed by
// "/tq_mirlo/". Every page the shell loads is this base followed by a path
// that never begins with "/". It belongs to the deployment, and the shell
// must talk to the same server as the framework, so it starts as the build's
// default and the application sets it from the very DeploymentSettings it
// hands to the framework (UseDeployment) before the first screen starts.
struct CO {
    static inline std::string SERVER_URL = VelderFramework::DeploymentSettings{}.serverUrl;

    static void UseDeployment(const VelderFramework::DeploymentSettings& settings) {
        SERVER_URL = settings.serverUrl;
    }
};

}  // namespace Const
