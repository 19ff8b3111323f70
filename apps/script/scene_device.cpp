/*
 * Turns a scene's device choice into an identifier mode and storage paths, writing a fixed
 * identifier to disk before the paths are returned.
 */
#include "apps/script/scene_device.h"

#include "platform/storage/atomic_file.h"

namespace mirlo_script {

platform::Device::Identifier IdentifierMode(const ShellScene& scene) {
    return scene.deviceId == ShellScene::DeviceId::None ? platform::Device::Identifier::Absent
                                                        : platform::Device::Identifier::Kept;
}

platform::PlatformPaths ScenePaths(const std::filesystem::path& dataDir, const ShellScene& scene) {
    auto paths = platform::PlatformPaths::Under(dataDir);
    // For the other choices no identifier is written here, so a file already there is left as it
    // is.
    if (scene.deviceId == ShellScene::DeviceId::Fixed) {
        const std::string& id = scene.fixedDeviceId;
        platform::WriteFileAtomically(paths.platformOwn / "device_id",
                                      {reinterpret_cast<const std::uint8_t*>(id.data()), id.size()});
    }
    return paths;
}

}  // namespace mirlo_script
