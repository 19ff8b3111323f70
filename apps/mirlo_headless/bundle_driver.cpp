#include "apps/mirlo_headless/bundle_driver.h"

#include "framework/core/velder/velder.h"
#include "platform/bundles/bundle_assets.h"

namespace mirlo_headless {

namespace {

using VelderFramework::Velder;

// Effect lines stay one line whatever the server sent.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text.empty() ? "-" : text;
}

std::string describe(const platform::Asset& asset) {
    if (const auto* text = dynamic_cast<const platform::TextAsset*>(&asset)) return oneLine(text->Text());
    if (const auto* bytes = dynamic_cast<const platform::BytesAsset*>(&asset))
        return std::to_string(bytes->Bytes().size()) + " bytes";
    if (const auto* scene = dynamic_cast<const platform::SceneAsset*>(&asset))
        return std::to_string(scene->Scene().objectNames.size()) + " objects";
    return "-";
}

}  // namespace

BundleDriver::BundleDriver(std::function<void(std::string)> write) : write_(std::move(write)) {
    Velder::Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList(
        [write = write_, proceed = proceed_](VelderFramework::CurrentUsingBundleCondition condition,
                                             std::function<void()> yes, std::function<void()> no) {
            write("bundles should-update " + std::string(VelderFramework::ToString(condition)) + " " +
                  (*proceed ? "proceed" : "cancel"));
            *proceed ? yes() : no();
        });
    Velder::Debug_SetOnOverridePoint_OnAssetBundleListUpdated(
        [write = write_](VelderFramework::CurrentUsingBundleCondition condition, std::function<void()> ready) {
            write("bundles updated " + std::string(VelderFramework::ToString(condition)));
            ready();
        });
}

std::optional<std::string> BundleDriver::Run(const mirlo_script::ScriptLine& line) {
    using Action = mirlo_script::ScriptLine::BundlesAction;
    if (!Velder::velder) return std::string("bundles: the framework is not running");
    auto write = write_;
    auto failed = [write](const std::string& name, VelderFramework::AssetBundleLoadError error,
                          const std::string& reason, VelderFramework::VelderStatus) {
        write("bundles load-failed " + name + " " + std::string(VelderFramework::ToString(error)) + " " +
              oneLine(reason));
    };
    switch (line.bundles) {
    case Action::Download: {
        auto done = [write](VelderFramework::ListDownloadResult result) {
            write(std::string("bundles lists ") +
                  (result == VelderFramework::ListDownloadResult::ListDownloaded ? "ListDownloaded" : "AlreadyDownloaded"));
        };
        auto listFailed = [write](VelderFramework::ListDownloadErrorAndCode error, const std::string& reason,
                                  VelderFramework::VelderStatus) {
            write("bundles lists-failed " + std::string(VelderFramework::ToString(error.error)) + " " +
                  std::to_string(error.code) + " " + oneLine(reason));
        };
        if (line.text.empty()) Velder::AssetBundle_DownloadAssetBundleListsIfNeed(done, listFailed);
        else Velder::AssetBundle_DownloadAssetBundleListFromUrlManually(line.text, done, listFailed);
        return std::nullopt;
    }
    case Action::Load:
        Velder::AssetBundle_LoadAsset<platform::Asset>(
            line.text,
            [write](const std::string& name, std::shared_ptr<platform::Asset> asset) {
                write("bundles loaded " + name + " " + std::string(asset->TypeName()) + " " + describe(*asset));
            },
            failed);
        return std::nullopt;
    case Action::Scene:
        Velder::AssetBundle_LoadScene(
            line.text, line.additive ? platform::SceneLoadMode::Additive : platform::SceneLoadMode::Single,
            [write](const std::string& name) { write("bundles scene-loaded " + name); }, failed);
        return std::nullopt;
    case Action::State: {
        write("bundles state " + std::string(VelderFramework::ToString(Velder::Debug_AssetBundle_FeatureState())));
        for (const auto& info : Velder::Manifest_LoadRuntimeManifest().resourceInfos)
            write("bundles list " + info.listIdentity + " " + info.listVersion);
        std::string memory;
        for (const auto& name : Velder::AssetBundle_GetOnMemoryAssetBundleNames()) memory += " " + name;
        write("bundles memory" + (memory.empty() ? std::string(" -") : memory));
        return std::nullopt;
    }
    case Action::Answer: *proceed_ = line.proceed; return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace mirlo_headless
