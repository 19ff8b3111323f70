#pragma once

#include <string_view>

namespace VelderFramework {

// Constants of maintenance handling. MAINTENANCE_URL is the build's default
// maintenance page; a deployment replaces it through its settings
// (DeploymentSettings::maintenanceUrl, key "MAINTENANCE_URL").
struct MaintenanceSettings {
    static constexpr std::string_view MAINTENANCE_URL = "http://127.0.0.1:8080/tq_mirlo/maintenance.php";
    static constexpr std::string_view MAINTENANCE_PREFIX = "maintenance_";
};

}  // namespace VelderFramework
