/*
 * Ties the runtime manifest to one fixed domain and file name in the file store. Overwrite and
 * Delete catch exceptions, log them and return false, while Load lets them through, so that its
 * caller can tell an unreadable file from a missing one.
 */
#include "framework/app_manifest/runtime_manifest_file.h"

#include <exception>

#include "framework/app_manifest/app_settings.h"
#include "platform/log/log.h"

namespace VelderFramework::AppManifest {

namespace {
constexpr auto kDomain = AppSettings::APP_STORED_RUNTIME_MANIFEST_DOMAIN;
constexpr auto kFileName = AppSettings::APP_STORED_RUNTIME_MANIFEST_FILENAME;
}  // namespace

std::string RuntimeManifestFile::Load() const { return files_.Load(kDomain, kFileName); }

bool RuntimeManifestFile::Overwrite(const std::string& data) {
    try {
        // A false result is reported as a missing domain directory; other failures arrive as
        // exceptions and are logged with their own text.
        if (files_.Update(kDomain, kFileName, data)) return true;
        platform::Log::Warning("runtime manifest could not be stored: no domain directory " + std::string(kDomain));
    } catch (const std::exception& e) {
        platform::Log::Warning(std::string("runtime manifest could not be stored:") + e.what());
    }
    return false;
}

bool RuntimeManifestFile::Delete() {
    try {
        return files_.Delete(kDomain, kFileName);
    } catch (const std::exception& e) {
        platform::Log::Warning(std::string("runtime manifest could not be deleted:") + e.what());
        return false;
    }
}

}  // namespace VelderFramework::AppManifest
