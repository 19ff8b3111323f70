#pragma once

#include <string_view>

namespace VelderFramework {

// The default maintenance page itself is a deployment setting
// (DeploymentSettings::maintenanceUrl); MAINTENANCE_URL names it here.
struct MaintenanceSettings {
    static constexpr std::string_view MAINTENANCE_URL_SETTING = "MAINTENANCE_URL";
    static constexpr std::string_view MAINTENANCE_PREFIX = "maintenance_";
};

}  // namespace VelderFramework
