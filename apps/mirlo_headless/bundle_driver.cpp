/*
 * Translates script lines about asset bundles into calls on the framework's static API, and turns
 * the callbacks into effect lines. Run starts an operation and returns; results and failures of
 * downloads, loads and preloads are written by the callbacks given to it. The callbacks hold their
 * own copies of the writer, so they don't depend on the driver object or on the stack frame that
 * made them. The answer to an update question is a flag shared between the driver and the hook
 * installed by its constructor.
 */
#include "apps/mirlo_headless/bundle_driver.h"

#include <cstdio>

#include "framework/core/velder/velder.h"
#include "platform/bundles/bundle_assets.h"

namespace mirlo_headless {

namespace {

using VelderFramework::Velder;

// Effect lines stay one line whatever the server sent.
std::string oneLine(std::string text) {
    // Each line break character becomes one space, so "a\r\nb" turns into "a", two spaces and "b".
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    // An empty text becomes "-", so that the field is still there to be matched.
    return text.empty() ? "-" : text;
}

// Sums up an asset by its dynamic type: the text itself, a byte count or an object count. An asset
// of another type gives "-".
std::string describe(const platform::Asset& asset) {
    if (const auto* text = dynamic_cast<const platform::TextAsset*>(&asset)) return oneLine(text->Text());
    if (const auto* bytes = dynamic_cast<const platform::BytesAsset*>(&asset))
        return std::to_string(bytes->Bytes().size()) + " bytes";
    if (const auto* scene = dynamic_cast<const platform::SceneAsset*>(&asset))
        return std::to_string(scene->Scene().objectNames.size()) + " objects";
    return "-";
}

// Each name brings its own leading space, so "a" and "b" give " a b" and callers add no separator
// before the result. No names give " -".
std::string names(const std::vector<std::string>& bundleNames) {
    std::string text;
    for (const auto& name : bundleNames) text += " " + name;
    return text.empty() ? std::string(" -") : text;
}

// The preload run of a "bundles preload" line: proceeds when asked, and
// reports what it will fetch, each step of progress, and its end.
void preload(const mirlo_script::ScriptLine& line, const std::function<void(std::string)>& write) {
    using Action = mirlo_script::ScriptLine::BundlesAction;
    // A preload by URL is reported under that URL; one by names has no address and is reported as
    // "list".
    const std::string target = line.bundles == Action::PreloadUrl ? line.text : "list";
    // The callbacks capture by value because they may be called after this function has returned.
    // The third parameter, the alternative to proceeding, is left unused: a scripted preload goes
    // ahead without asking.
    auto before = [write](const std::vector<std::string>& willLoad, std::function<void()> proceed,
                          std::function<void()>) {
        write("bundles preload-will" + names(willLoad));
        proceed();
    };
    auto progress = [write](double fraction) {
        char text[32];
        // A fixed three decimals keeps the progress lines uniform: 0.5 is written as "0.500".
        std::snprintf(text, sizeof text, "%.3f", fraction);
        write(std::string("bundles preload-progress ") + text);
    };
    auto bytes = [write](std::int64_t done, std::int64_t total) {
        write("bundles preload-bytes " + std::to_string(done) + " " + std::to_string(total));
    };
    auto done = [write, target] { write("bundles preloaded " + target); };
    auto failed = [write](int code, const std::string& reason, VelderFramework::VelderStatus) {
        write("bundles preload-failed " + std::to_string(code) + " " + oneLine(reason));
    };
    // Reports one bundle by name with its error, while the callback above reports a failure of the
    // run with a numeric code.
    auto bundleFailed = [write](const std::string& name, VelderFramework::AssetBundleLoadError error,
                                const std::string& reason, VelderFramework::VelderStatus) {
        write("bundles preload-bundle-failed " + name + " " + std::string(VelderFramework::ToString(error)) + " " +
              oneLine(reason));
    };
    if (line.bundles == Action::PreloadUrl)
        Velder::AssetBundle_Preload(line.text, before, progress, done, failed, bundleFailed, kPreloadParallelCount,
                                    10.0, bytes);
    else
        Velder::AssetBundle_PreloadByList(VelderFramework::PreloadList("list", line.bundleNames), before, progress,
                                          done, failed, bundleFailed, kPreloadParallelCount, bytes);
}

}  // namespace

BundleDriver::BundleDriver(std::function<void(std::string)> write) : write_(std::move(write)) {
    // The hook shares the flag through its shared_ptr and reads it when the question comes, so an
    // answer line run beforehand applies even though the hook was installed earlier.
    Velder::Debug_SetOverridePoint_ShouldUpdateToNewAssetBundleList(
        [write = write_, proceed = proceed_](VelderFramework::CurrentUsingBundleCondition condition,
                                             std::function<void()> yes, std::function<void()> no) {
            // The line is written before yes or no is called, so it precedes whatever effects that
            // choice sets off.
            write("bundles should-update " + std::string(VelderFramework::ToString(condition)) + " " +
                  (*proceed ? "proceed" : "cancel"));
            *proceed ? yes() : no();
        });
    Velder::Debug_SetOnOverridePoint_OnAssetBundleListUpdated(
        [write = write_](VelderFramework::CurrentUsingBundleCondition condition, std::function<void()> ready) {
            write("bundles updated " + std::string(VelderFramework::ToString(condition)));
            // The framework waits for this call before it goes on with the updated list, so the
            // hook reports and then releases it at once.
            ready();
        });
}

std::optional<std::string> BundleDriver::Run(const mirlo_script::ScriptLine& line) {
    using Action = mirlo_script::ScriptLine::BundlesAction;
    // The returned text is for a line that cannot start at all; an operation that starts and fails
    // later is reported as an effect line instead.
    if (!Velder::velder) return std::string("bundles: the framework is not running");
    // A local copy lets the lambdas below capture the writer without capturing this.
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
        // A line without text asks for the lists the framework itself finds necessary; a line with
        // text names the URL to fetch.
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
    case Action::PreloadUrl:
    case Action::PreloadList: preload(line, write); return std::nullopt;
    case Action::State: {
        write("bundles state " + std::string(VelderFramework::ToString(Velder::Debug_AssetBundle_FeatureState())));
        // One line per list in the runtime manifest, so with no lists there is none, whereas the
        // memory line below is written even when no bundle is loaded.
        for (const auto& info : Velder::Manifest_LoadRuntimeManifest().resourceInfos)
            write("bundles list " + info.listIdentity + " " + info.listVersion);
        std::string memory;
        for (const auto& name : Velder::AssetBundle_GetOnMemoryAssetBundleNames()) memory += " " + name;
        write("bundles memory" + (memory.empty() ? std::string(" -") : memory));
        return std::nullopt;
    }
    // Writes through the pointer instead of replacing it; a new shared_ptr here would leave the
    // constructor's hook reading the old flag.
    case Action::Answer: *proceed_ = line.proceed; return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace mirlo_headless
