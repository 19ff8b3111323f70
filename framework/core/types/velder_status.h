#pragma once

#include <string>

#include "framework/framework_export.h"

namespace VelderFramework {

// What every framework failure callback learns about the answer beyond its
// code: whether the server was in maintenance or refused the authorization.
struct VELDER_FRAMEWORK_EXPORT VelderStatus {
    bool inMaintenance = false;
    bool isAuthFailed = false;

    bool HasError() const { return inMaintenance || isAuthFailed; }
    std::string ToString() const {
        return std::string("inMaintenance:") + (inMaintenance ? "True" : "False") +
               " isAuthFailed:" + (isAuthFailed ? "True" : "False");
    }
    bool operator==(const VelderStatus&) const = default;
};

}  // namespace VelderFramework
