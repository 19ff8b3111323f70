#pragma once

#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

// Constants of maintenance handling. MAINTENANCE_URL is the build's default
// maintenance page; a deployment replaces it through its settings
// (DeploymentSettings::maintenanceUrl, key "MAINTENANCE_URL").
struct VELDER_FRAMEWORK_EXPORT MaintenanceSettings {
    static constexpr std::string_view MAINTENANCE_URL = "http://127.0.0.1:8080/tq_mirlo/maintenance.php";
    static constexpr std::string_view MAINTENANCE_PREFIX = "maintenance_";
};

}  // namespace VelderFramework
