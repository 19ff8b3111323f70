// velder_bundles: builds a folder of assets into bundles and their list, laid
// out as the list hosts serve them, and checks a published version.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "apps/bundle_tool/bundle_builder.h"
#include "apps/bundle_tool/published_folder_check.h"
#include "apps/cli/command_line.h"
#include "apps/stopping/stop_signals.h"

namespace {

// "1 bundle", "2 bundles".
std::string Count(std::size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Runs one build and turns its result into output and an exit status: 0 for a published version, 1
// for a failure. The request is taken by value because the callbacks are added to it here.
int Build(bundle_tool::BuildRequest request, bool quiet, mirlo_apps::StopSignals& stop) {
    std::filesystem::path building;
    request.stopRequested = [&stop] { return stop.Requested(); };
    // Called at most once, just before the first folder is made. Registering the path lets a stop
    // that ends the program at once remove it; the local copy is kept to withdraw it again below.
    request.onBuildingFolder = [&](const std::filesystem::path& folder) {
        building = folder;
        stop.AddTemporaryPath(folder);
    };
    auto progress = [quiet](const bundle_tool::BuildProgress& p) {
        if (quiet) return;
        // Without any bytes to process the share counts as 100, which avoids a division by zero.
        // Otherwise 50 of 200 bytes give 25, rounded down.
        const unsigned percent = p.bytesTotal == 0 ? 100u : static_cast<unsigned>(p.bytesDone * 100 / p.bytesTotal);
        // The closing report has index equal to count and prints nothing, since the summary
        // follows anyway.
        if (p.index < p.count)
            std::cout << "building " << (p.index + 1) << "/" << p.count << " " << p.bundleName << " (" << percent
                      << "% of the assets' bytes done)" << std::endl;
    };
    auto result = bundle_tool::BuildBundles(request, progress);
    // In place now, or removed: nothing of it is the stop's to remove any more.
    if (!building.empty()) stop.RemoveTemporaryPath(building);
    if (auto* failure = std::get_if<bundle_tool::BuildFailure>(&result)) {
        // Problems go to the error stream, one per line, while progress and results go to standard
        // output.
        for (const auto& problem : failure->problems) std::cerr << "velder_bundles: " << problem << "\n";
        std::cerr << "velder_bundles: nothing was written\n";
        return 1;
    }
    const auto& report = std::get<bundle_tool::BuildReport>(result);
    std::cout << "built " << Count(report.list.assetBundles.size(), "bundle", "bundles") << " (" << report.bundleBytes << " bytes) of "
              << report.list.identity << " " << report.list.version << "\n";
    std::cout << "list " << report.listFile.string() << "\n";
    if (report.preloadFile) std::cout << "preload list " << report.preloadFile->string() << "\n";
    // Set whenever there was a version to patch from, so this line may also say "0 patches" when
    // no bundle changed or no patch was small enough.
    if (report.patchedFrom)
        std::cout << "patches from " << *report.patchedFrom << ": " << Count(report.patchCount, "patch", "patches") << " ("
                  << report.patchBytes << " bytes)\n";
    return 0;
}

// Checks one published version and gives 0 only when no problem was found. Every problem is
// printed, not just the first.
int Verify(const std::string& path, bool quiet) {
    auto progress = [quiet](std::size_t index, std::size_t count, const std::string& name) {
        if (!quiet) std::cout << "checking " << (index + 1) << "/" << count << " " << name << std::endl;
    };
    const auto check = bundle_tool::CheckPublishedFolder(path, progress);
    for (const auto& problem : check.problems) std::cerr << "velder_bundles: " << problem << "\n";
    if (!check.problems.empty()) {
        std::cout << "not valid: " << Count(check.problems.size(), "problem", "problems") << "\n";
        return 1;
    }
    // The list is present here: CheckPublishedFolder leaves it absent only together with a
    // problem, and that case has returned above.
    std::cout << "valid: " << check.list->identity << " " << check.list->version << ", "
              << Count(check.bundlesChecked, "bundle", "bundles") << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Lives for the whole of main, because the callbacks that Build puts into the request hold a
    // reference to it.
    mirlo_apps::StopSignals stop;
    CLI::App app{"builds asset bundles and their list, and checks published ones", "velder_bundles"};
    mirlo_apps::AddVersionFlag(app, "velder_bundles");
    // Exactly one of build and verify must be given, which is why the code after parsing needs to
    // test for build only.
    app.require_subcommand(1);
    bool quiet = false;

    bundle_tool::BuildRequest request;
    std::string assets;
    std::string out;
    std::string dependencies;
    std::string preload;
    auto* build = app.add_subcommand("build", "a folder of bundle folders -> <out>/<identity>/Android/<version>/");
    build->add_option("assets", assets, "the asset folder: one sub-folder per bundle")->required();
    build->add_option("--identity", request.identity, "the list's identity")->required();
    build->add_option("--version", request.version, "the list's version")->required();
    build->add_option("--out", out, "the published root (what the host serves)")->required();
    build->add_option("--target", request.target, "the list's target")->capture_default_str();
    // BuildBundles checks the format and the level again for callers that do not come through this
    // command line; here a wrong value is refused before any work starts.
    build->add_option("--format", request.formatVersion, "the archive format: 2 compresses each asset, 1 stores them as they are")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str();
    build->add_option("--level", request.compressionLevel, "the zstd level of format 2 (1 fastest .. 19 smallest)")
        ->check(CLI::Range(1, 19))
        ->capture_default_str();
    build->add_option("--dependencies", dependencies,
                      "the dependency declarations (default: dependencies.txt in the asset folder, when there)");
    build->add_option("--preload", preload, "also write the preload list NAME.json beside the list");
    build->add_option("--preload-bundle", request.preloadBundles, "a bundle the preload list names (default: all)");
    std::string patchFrom;
    bool noPatches = false;
    build->add_option("--patch-from", patchFrom,
                      "the published version to write patches from (default: the one published last)");
    build->add_flag("--no-patches", noPatches, "write no patches from an earlier version");
    build->add_option("--patch-fraction", request.patchFraction,
                      "a patch is written only when smaller than this fraction of the new bundle")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));

    std::string published;
    auto* verify = app.add_subcommand("verify", "check a published version against its list");
    verify->add_option("path", published, "the list file or its version folder")->required();

    // Both commands share one variable, as only one of them can be parsed in a run.
    for (auto* command : {build, verify}) command->add_flag("--quiet", quiet, "no progress lines");

    // A result here means the program ends now, with the status that Report gives; otherwise the
    // options are filled in.
    if (auto end = mirlo_apps::ParseCommandLine(app, argc, argv)) return end->Report();
    try {
        if (build->parsed()) {
            request.assetFolder = assets;
            request.outputRoot = out;
            // An empty string stands for an option that was not given. The request's field then
            // stays absent, and BuildBundles applies its own default, such as looking for
            // dependencies.txt.
            if (!dependencies.empty()) request.dependencyFile = dependencies;
            if (!preload.empty()) request.preloadName = preload;
            if (!patchFrom.empty()) request.patchFrom = patchFrom;
            request.patches = !noPatches;
            const int status = Build(std::move(request), quiet, stop);
            // A requested stop decides the exit status, whatever status the build itself returned.
            return stop.Requested() ? stop.ExitStatus() : status;
        }
        return Verify(published, quiet);
    } catch (const std::exception& e) {
        // Catches what the file system calls without an error code may throw, so such a failure
        // ends with a message and status 1.
        std::cerr << "velder_bundles: " << e.what() << "\n";
        return 1;
    }
}
