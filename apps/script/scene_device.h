#pragma once

#include <filesystem>

#include "apps/script/scene_file.h"
#include "platform/device/device.h"
#include "platform/storage/platform_paths.h"

namespace mirlo_script {

// The device a shell's scene asks for, alike in every shell: whether it
// keeps an identifier, and the storage paths under the data directory, with
// a fixed identifier written where the device reads it.
platform::Device::Identifier IdentifierMode(const ShellScene& scene);
platform::PlatformPaths ScenePaths(const std::filesystem::path& dataDir, const ShellScene& scene);

}  // namespace mirlo_script
