#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/app_manifest/app_manifest_store.h"
#include "framework/app_manifest/build_manifest.h"
#include "framework/app_manifest/build_manifest_object.h"
#include "framework/app_manifest/runtime_manifest_file.h"
#include "framework/app_manifest/runtime_manifest_object.h"
#include "framework/core/dispatcher/editor_updator.h"
#include "framework/persistence/files/file_persistence.h"
#include "platform/worker/worker_pool.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace app_manifest_tests {

namespace fs = std::filesystem;
using VelderFramework::AppManifest::AssetBundleListInfo;
using VelderFramework::AppManifest::BuildManifest;
using VelderFramework::AppManifest::BuildManifestObject;
using VelderFramework::AppManifest::ParamDict;
using VelderFramework::AppManifest::RuntimeManifestFile;
using VelderFramework::AppManifest::RuntimeManifestObject;
using Store = VelderFramework::AppManifest::AppManifestStore<RuntimeManifestObject, BuildManifestObject>;

inline constexpr const char* kHostUrl = "https://assets.example.test/mirlo/";
inline constexpr const char* kEngineVersion = "engine-7.3";

// The default manifest as the store writes it for kHostUrl.
inline const std::string kDefaultStoredText =
    R"({"resourceInfos":[)"
    R"({"listIdentity":"main_assets","listDownloadUrl":"https://assets.example.test/mirlo/","listVersion":"1.0.0"},)"
    R"({"listIdentity":"sub_assets","listDownloadUrl":"https://assets.example.test/mirlo/","listVersion":"1.0.0"},)"
    R"({"listIdentity":"scenes","listDownloadUrl":"https://assets.example.test/mirlo/","listVersion":"1.0.0"}]})";

inline std::string ReadRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteRaw(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Every entry below `root` with the content of the regular files, so a test
// can tell that nothing on disk changed (temporary files included).
inline std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    if (!fs::is_directory(root)) return {{"", ReadRaw(root)}};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        tree[name] = entry.is_regular_file() ? ReadRaw(entry.path()) : "<dir>";
    }
    return tree;
}

// A store on the real file store in a scratch directory, wired as the
// framework wires it: the default storage functions of RuntimeManifestFile
// and the default lists below kHostUrl.
class ManifestStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<Store> MakeStore(const std::optional<std::string>& buildManifestText = std::nullopt) {
        return std::make_unique<Store>(
            [this](const std::string& data) {
                ++writes;
                return manifestFile.Overwrite(data);
            },
            [this] { return manifestFile.Load(); }, BuildManifest<BuildManifestObject>(buildManifestText, kEngineVersion),
            [] { return RuntimeManifestObject::NewDefault(kHostUrl); });
    }

    fs::path ManifestPath() const { return base / "app" / "app.runtimemanifest"; }
    std::string StoredText() const { return ReadRaw(ManifestPath()); }
    void WriteStored(const std::string& text) const { WriteRaw(ManifestPath(), text); }

    testing_support::LogCapture log;
    testing_support::ScratchDir scratch;
    const fs::path base = scratch / "persistent";
    // The file store wants an updater and workers for its asynchronous
    // operations; the manifest uses only the synchronous ones.
    VelderFramework::EditorUpdator updater;
    platform::WorkerPool workers{1};
    VelderFramework::FilePersistence files{base, workers, updater};
    RuntimeManifestFile manifestFile{files};
    int writes = 0;
};

}  // namespace app_manifest_tests
