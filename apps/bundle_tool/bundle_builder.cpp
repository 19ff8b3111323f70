/*
 * Builds one version of a bundle list in a hidden folder and moves it into place with a single
 * rename. BuildBundles gathers every problem it can find in the request, asset folder,
 * dependencies and previous version, and creates nothing while there are any. It then turns each
 * bundle folder into an archive, has AddPatch compare it with the previous version found by
 * FindPreviousVersion, and writes the patch index, the list and the preload list last. Problems
 * travel as strings, where an empty one means success. Once the hidden folder exists, every
 * failure return goes through RemoveBuilt.
 */
#include "apps/bundle_tool/bundle_builder.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "apps/bundle_tool/asset_folder.h"
#include "apps/bundle_tool/dependency_file.h"
#include "apps/bundle_tool/publish_names.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_patch.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/bundles/version_hash.h"
#include "platform/storage/atomic_file.h"
#include "platform/text/utf8_check.h"

namespace bundle_tool {

namespace fs = std::filesystem;

namespace {

std::optional<std::vector<std::uint8_t>> ReadBytes(const fs::path& file) { return platform::ReadWholeFile(file); }

// Adds one file to the archive; the problem, or empty.
std::string AddAsset(platform::BundleArchiveWriter& writer, const std::string& bundleName, const AssetFile& asset) {
    // The whole file is held in memory, since the checks below and the writer work on the same
    // bytes.
    auto content = ReadBytes(asset.file);
    const std::string where = "bundle " + bundleName + ", " + asset.assetName + ": ";
    if (!content) return where + "cannot be read";
    // This view points into the content buffer, so it may be used only until the buffer is moved
    // into the writer at the end.
    const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    if (asset.type == platform::BundleAssetType::Text && !platform::IsUtf8(text)) return where + "is not UTF-8 text";
    // The parsed scene is thrown away; parsing serves only as a check, and the archive gets the
    // file's bytes unchanged.
    if (asset.type == platform::BundleAssetType::Scene && !platform::SceneDescription::Parse(text)) {
        return where + "is not a scene description (\"velder-scene 1\", then one \"object NAME\" line per object)";
    }
    if (!writer.Add(asset.type, asset.assetName, std::move(*content))) return where + "cannot be added to the archive";
    return {};
}

// Errors are dropped on purpose of the signature: callers either report another failure already or
// go on to create the folder, where a real obstacle shows up again.
void RemoveQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The outermost of `folder` and its parents that does not exist yet: what
// making `folder` adds, and what a failed build takes away again.
fs::path FirstMissing(const fs::path& folder) {
    // With /out present and /out/game missing, asking for /out/game/Android walks up from Android
    // to game, stops at /out and returns /out/game. The result is empty when the folder itself
    // exists.
    std::error_code error;
    fs::path missing;
    for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
        missing = at;
        // A root is its own parent, so without this the walk would never end when even the root
        // does not answer as existing.
        if (at == at.parent_path()) break;
    }
    return missing;
}

// Removes `building`, then the parents this build made, as far as they are empty.
void RemoveBuilt(const fs::path& building, const fs::path& firstMade) {
    RemoveQuietly(building);
    // Empty means that the parent folders were there before the build, so only the building folder
    // was ours to remove.
    if (firstMade.empty()) return;
    std::error_code error;
    for (fs::path at = building.parent_path(); !at.empty(); at = at.parent_path()) {
        // The emptiness test keeps a folder in which something else has appeared meanwhile, such
        // as another version. The walk stops there, because the folders above it cannot be empty
        // either.
        if (!fs::is_empty(at, error) || error || !fs::remove(at, error)) return;
        // This is the outermost folder the build made; anything above it existed before and must
        // stay, even if it is empty now.
        if (at == firstMade) return;
    }
}

// The previous version's list and where its bundles are.
struct PreviousVersion {
    std::string version;
    fs::path folder;
    // Keyed by bundle name, so AddPatch can look up the old entry directly. A bundle that is not
    // found here is new and gets no patch.
    std::map<std::string, PublishedBundle> bundles;
};

// The previous version to patch from; a problem when one was asked for and cannot be read.
std::variant<std::optional<PreviousVersion>, std::string> FindPreviousVersion(const BuildRequest& request) {
    // An empty optional means that there is nothing to patch from, which is no failure. Only the
    // string alternative stops the build.
    if (!request.patches) return std::optional<PreviousVersion>();
    // An explicit choice wins; otherwise the most recently published version is taken, leaving out
    // the one being built.
    const auto version =
        request.patchFrom ? request.patchFrom : LastPublishedVersion(request.outputRoot, request.identity, request.version);
    if (!version) return std::optional<PreviousVersion>();
    // Checked before the version becomes part of a path, so a name that PublishNameProblem refuses
    // is not used to read a list.
    if (auto problem = PublishNameProblem("version to patch from", *version); !problem.empty()) return problem;
    PreviousVersion previous{*version, VersionFolder(request.outputRoot, request.identity, *version), {}};
    const auto bytes = ReadBytes(previous.folder / ListFileName(request.identity));
    if (!bytes) {
        // A missing list is a problem only when the caller named the version. For a version found
        // automatically the build goes on without patches; the same holds for an unreadable list
        // below.
        if (request.patchFrom) return "cannot read the list of version " + *version + " to patch from";
        return std::optional<PreviousVersion>();
    }
    auto read = ReadListJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (auto* failure = std::get_if<std::string>(&read)) {
        if (request.patchFrom) return "the list of version " + *version + " to patch from is unreadable: " + *failure;
        return std::optional<PreviousVersion>();
    }
    // If the old list names a bundle twice, the later entry replaces the earlier one.
    for (auto& bundle : std::get<PublishedList>(read).assetBundles) previous.bundles[bundle.bundleName] = bundle;
    return std::optional<PreviousVersion>(std::move(previous));
}

}  // namespace

std::optional<std::string> LastPublishedVersion(const fs::path& outputRoot, const std::string& identity,
                                                const std::string& except) {
    // The "x" is only a placeholder for a version: its parent is the folder that holds all
    // versions of this identity.
    const fs::path versions = VersionFolder(outputRoot, identity, "x").parent_path();
    std::error_code error;
    std::optional<std::string> last;
    fs::file_time_type lastTime{};
    // If the folder does not exist, the iterator reports through the error code and the loop has
    // no entries, so a first publication gets an absent result.
    for (const auto& entry : fs::directory_iterator(versions, error)) {
        const std::string name = entry.path().filename().string();
        // Names with a leading dot include the hidden folders of builds in progress, so a
        // half-written version is not picked as the previous one.
        if (name.empty() || name.front() == '.' || name == except || !entry.is_directory(error)) continue;
        // The age is that of the list file, not of the folder. A folder without a readable list
        // file time is skipped, as it holds nothing to patch from.
        const auto time = fs::last_write_time(entry.path() / ListFileName(identity), error);
        if (error) continue;
        // The same time: the larger name, so the choice does not depend on the listing's order.
        if (!last || time > lastTime || (time == lastTime && name > *last)) {
            last = name;
            lastTime = time;
        }
    }
    return last;
}

std::string VersionHashOfArchive(const std::vector<std::uint8_t>& archive) {
    // The buffer has room for the largest digest OpenSSL produces. SHA-256 fills the first 32
    // bytes, and the first 16 of those become the version hash.
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(archive.data(), archive.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::array<std::uint8_t, 16> first{};
    std::copy_n(digest.begin(), first.size(), first.begin());
    return platform::VersionHash(first).ToString();
}

namespace {

// Publishes the patch from the previous version's archive of `name` to
// `archive` when that bundle changed and the patch is small enough; the
// problem, or empty (also when no patch is worth it).
std::string AddPatch(const PreviousVersion& previous, const std::string& name, const std::string& hash,
                     const std::vector<std::uint8_t>& archive, double fraction, const fs::path& building,
                     platform::BundlePatchIndex& index, BuildReport& report) {
    const auto old = previous.bundles.find(name);
    // The hash comes from the archive's bytes, so equal hashes mean an unchanged bundle, for which
    // a device needs no patch.
    if (old == previous.bundles.end() || old->second.hash == hash) return {};
    const auto oldHash = platform::VersionHash::Parse(old->second.hash);
    const auto oldArchive = ReadBytes(previous.folder / name);
    // An old archive that is not the one its list names gives no patch a device could use.
    if (!oldHash || !oldArchive || static_cast<std::int64_t>(oldArchive->size()) != old->second.size ||
        platform::BundleCrc::Of(*oldArchive) != old->second.crc)
        return {};
    const auto patch = platform::MakeBundlePatch(*oldArchive, archive);
    // The comparison is strict: with a fraction of 0.5 and a new archive of 1000 bytes, a patch of
    // 499 bytes is published and one of 500 is not.
    if (!patch || static_cast<double>(patch->size()) >= fraction * static_cast<double>(archive.size())) return {};
    // The name is derived from the old hash, the state a device must hold for this patch to apply,
    // and the index entry uses the same hash.
    const std::string file = platform::BundlePatchIndex::PatchFileFor(name, *oldHash);
    std::error_code error;
    // Made only when the first patch is written, so a version without patches has no patch folder.
    // An existing folder is no error here.
    fs::create_directories(building / platform::BundlePatchIndex::kFolder, error);
    if (error || !platform::WriteFileAtomically(building / file, *patch)) return "cannot write " + (building / file).string();
    // The record describes the patch file itself: its path relative to the version folder, its
    // size and its CRC. CheckPublishedFolder later compares these with the file on disk.
    if (!index.Add(name, *oldHash, platform::BundlePatchRecord{file, patch->size(), platform::BundleCrc::Of(*patch)}))
        return "bundle " + name + ": its patch cannot be named in the patch index";
    // Counted only after the file is written and indexed, so the totals in the report agree with
    // the index.
    ++report.patchCount;
    report.patchBytes += patch->size();
    return {};
}

}  // namespace

std::variant<BuildReport, BuildFailure> BuildBundles(const BuildRequest& request,
                                                     const std::function<void(const BuildProgress&)>& progress) {
    // Collects the problems of all the checks below, so the caller sees them together rather than
    // one for each run.
    BuildFailure failure;
    for (const auto& [what, name] : {std::pair{"list identity", request.identity}, {"list version", request.version}}) {
        if (auto problem = PublishNameProblem(what, name); !problem.empty()) failure.problems.push_back(problem);
    }
    if (request.formatVersion != 1 && request.formatVersion != 2)
        failure.problems.push_back("the archive format must be 1 or 2, not " + std::to_string(request.formatVersion));
    if (request.compressionLevel < 1 || request.compressionLevel > 19)
        failure.problems.push_back("the compression level must be 1 to 19, not " + std::to_string(request.compressionLevel));
    if (request.target.empty() || !platform::IsUtf8(request.target))
        failure.problems.push_back("the list's target must be a UTF-8 text, not empty");
    if (request.preloadName) {
        // The name is checked first because it becomes a file name. The comparison with the
        // identity matters because both lists lie in the same folder as NAME.json and one would
        // overwrite the other.
        if (auto problem = PublishNameProblem("preload list name", *request.preloadName); !problem.empty())
            failure.problems.push_back(problem);
        else if (*request.preloadName == request.identity)
            failure.problems.push_back("the preload list cannot be named like the list itself");
    }

    AssetFolder folder = ScanAssetFolder(request.assetFolder);
    failure.problems.insert(failure.problems.end(), folder.problems.begin(), folder.problems.end());
    std::set<std::string> names;
    for (const auto& bundle : folder.bundles) names.insert(bundle.bundleName);
    // Reported only when the scan itself found nothing wrong; otherwise its own problems already
    // explain why there are no bundles.
    if (folder.bundles.empty() && folder.problems.empty())
        failure.problems.push_back("asset folder " + request.assetFolder.string() + " holds no bundle folder");
    for (const auto& name : names) {
        // Bundles and lists share the version folder. For identity "main" a bundle folder called
        // "main.json" would be overwritten by the list, so it is refused.
        if (name == ListFileName(request.identity) || (request.preloadName && name == ListFileName(*request.preloadName)))
            failure.problems.push_back("bundle " + name + " would take the place of a list file");
    }

    DependencyDeclarations declarations;
    std::optional<fs::path> dependencyFile = request.dependencyFile;
    std::error_code error;
    // The default file is optional and its absence is fine, whereas a file named in the request
    // must be readable or the build fails.
    if (!dependencyFile && fs::is_regular_file(request.assetFolder / "dependencies.txt", error))
        dependencyFile = request.assetFolder / "dependencies.txt";
    if (dependencyFile) {
        const auto bytes = ReadBytes(*dependencyFile);
        if (!bytes) {
            failure.problems.push_back("cannot read the dependency file " + dependencyFile->string());
        } else {
            auto read = ReadDependencyDeclarations(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            failure.problems.insert(failure.problems.end(), read.problems.begin(), read.problems.end());
            declarations = std::move(read.declarations);
            // Runs even when some lines could not be read, so problems of syntax and of unknown
            // bundles or cycles are reported together.
            const auto checked = CheckDependencies(declarations, names);
            failure.problems.insert(failure.problems.end(), checked.begin(), checked.end());
        }
    }
    for (const auto& name : request.preloadBundles) {
        if (!names.count(name)) failure.problems.push_back("the preload list names " + name + ", which is not a bundle");
    }

    const fs::path versionFolder = VersionFolder(request.outputRoot, request.identity, request.version);
    // Looked at only when there are no problems so far, so that the identity and version in this
    // path have already passed their name checks.
    if (failure.problems.empty() && fs::exists(versionFolder, error)) {
        failure.problems.push_back("version " + request.version + " of list " + request.identity +
                                   " is already published at " + versionFolder.string() +
                                   "; a published version is never rewritten (devices may hold its bundles): choose a new version");
    }
    // A fraction of 1 is allowed and still demands a patch smaller than the new archive; at 0 no
    // patch could ever qualify.
    if (request.patchFraction <= 0 || request.patchFraction > 1)
        failure.problems.push_back("the patch fraction must be above 0 and at most 1");
    auto previousFound = FindPreviousVersion(request);
    if (auto* problem = std::get_if<std::string>(&previousFound)) failure.problems.push_back(*problem);
    // Up to here nothing has been created on disk, so this return needs no cleanup. The steps
    // below may rely on a valid request.
    if (!failure.problems.empty()) return failure;
    const auto& previous = std::get<std::optional<PreviousVersion>>(previousFound);
    platform::BundlePatchIndex patchIndex;

    // The folder sits next to its final place, so the closing rename stays within one parent
    // folder. Version 7 built by process 4321 uses ".7.building-4321", which keeps builds of
    // different running processes apart.
    const fs::path building = versionFolder.parent_path() / ("." + request.version + ".building-" + std::to_string(::getpid()));
    // Clears what an ended process with the same id may have left, so that no stale file gets into
    // the new version.
    RemoveQuietly(building);
    // Must be worked out before the folders are created, because afterwards nothing would be
    // missing and RemoveBuilt could not tell which parents are new.
    const fs::path firstMade = FirstMissing(building.parent_path());
    // Told before anything is created, so an abrupt end at any later moment finds the path
    // registered. When parents are missing, the outermost of them is named, which covers the
    // building folder too.
    if (request.onBuildingFolder) request.onBuildingFolder(firstMade.empty() ? building : firstMade);
    fs::create_directories(building, error);
    if (error) {
        RemoveBuilt(building, firstMade);
        return BuildFailure{{"cannot create " + building.string() + ": " + error.message()}};
    }

    BuildReport report;
    report.list = PublishedList{request.identity, request.target, request.version, {}};
    std::uint64_t bytesTotal = 0;
    // The total of the source files' sizes, not of the archives, which are not known yet. Progress
    // is therefore measured in input bytes.
    for (const auto& bundle : folder.bundles) bytesTotal += bundle.bytes;
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < folder.bundles.size(); ++i) {
        const auto& bundle = folder.bundles[i];
        // Asked between bundles only, so a stop takes effect after the bundle in hand is finished.
        if (request.stopRequested && request.stopRequested()) {
            RemoveBuilt(building, firstMade);
            return BuildFailure{{"stopped before " + bundle.bundleName}};
        }
        if (progress) progress(BuildProgress{i, folder.bundles.size(), bundle.bundleName, bytesDone, bytesTotal});
        platform::BundleArchiveWriter writer(request.formatVersion, request.compressionLevel);
        PublishedBundle entry;
        entry.bundleName = bundle.bundleName;
        for (const auto& asset : bundle.assets) {
            // A bad asset does not end the loop, so the remaining assets of this bundle are still
            // checked and reported.
            if (auto problem = AddAsset(writer, bundle.bundleName, asset); !problem.empty())
                failure.problems.push_back(std::move(problem));
            entry.assetNames.push_back(asset.assetName);
        }
        // Added before the skip below, so progress keeps moving through bundles that are only
        // being checked.
        bytesDone += bundle.bytes;
        if (!failure.problems.empty()) continue;  // go on checking the rest; write nothing
        const auto archive = writer.Build();
        if (!platform::WriteFileAtomically(building / bundle.bundleName, archive)) {
            failure.problems.push_back("cannot write " + (building / bundle.bundleName).string());
            continue;
        }
        if (const auto it = declarations.dependsOn.find(bundle.bundleName); it != declarations.dependsOn.end())
            entry.dependsBundleNames = it->second;
        // CRC, hash and size all describe the finished archive as written to disk, which is what
        // CheckPublishedFolder reads back.
        entry.crc = platform::BundleCrc::Of(archive);
        entry.hash = VersionHashOfArchive(archive);
        entry.size = static_cast<std::int64_t>(archive.size());
        report.bundleBytes += archive.size();
        if (previous) {
            if (auto problem = AddPatch(*previous, bundle.bundleName, entry.hash, archive, request.patchFraction,
                                        building, patchIndex, report);
                !problem.empty())
                failure.problems.push_back(std::move(problem));
        }
        // The entry is moved away here, so this must follow AddPatch, which still reads its hash.
        // The list keeps the scan's order, sorted by bundle name.
        report.list.assetBundles.push_back(std::move(entry));
    }
    // Reached after every bundle has been looked at. Archives written before the first problem lie
    // in the building folder and go with it.
    if (!failure.problems.empty()) {
        RemoveBuilt(building, firstMade);
        return failure;
    }
    const std::string listJson = ListJson(report.list) + "\n";
    if (previous) {
        // Beside the list, even without a patch: a device then learns that at once, without a 404.
        const std::string indexText = patchIndex.Serialize();
        if (!platform::WriteFileAtomically(building / platform::BundlePatchIndex::kFileName,
                                           std::vector<std::uint8_t>(indexText.begin(), indexText.end()))) {
            RemoveBuilt(building, firstMade);
            return BuildFailure{{"cannot write " + (building / platform::BundlePatchIndex::kFileName).string()}};
        }
        report.patchedFrom = previous->version;
    }
    // Written after the bundles and patches it goes with. The time of this file is what
    // LastPublishedVersion compares later.
    bool written = platform::WriteFileAtomically(building / ListFileName(request.identity),
                                                 std::vector<std::uint8_t>(listJson.begin(), listJson.end()));
    if (written && request.preloadName) {
        std::vector<std::string> preload = request.preloadBundles;
        // An empty request means all bundles, in the order of the list.
        if (preload.empty())
            for (const auto& bundle : report.list.assetBundles) preload.push_back(bundle.bundleName);
        const std::string preloadJson = PreloadListJson(*request.preloadName, preload) + "\n";
        written = platform::WriteFileAtomically(building / ListFileName(*request.preloadName),
                                                std::vector<std::uint8_t>(preloadJson.begin(), preloadJson.end()));
    }
    // The step that publishes: until it succeeds the files exist only under the hidden name.
    if (written) fs::rename(building, versionFolder, error);
    if (!written || error) {
        RemoveBuilt(building, firstMade);
        // When a write failed, the error code is still clear from creating the folder, so a system
        // message is added only for a failed rename.
        return BuildFailure{{"cannot put version " + request.version + " in place at " + versionFolder.string() +
                             (error ? ": " + error.message() : std::string())}};
    }
    // The closing report has index equal to count and no bundle name; it comes only after the
    // version is in place.
    if (progress) progress(BuildProgress{folder.bundles.size(), folder.bundles.size(), {}, bytesTotal, bytesTotal});
    // These paths name the final folder, as the building folder no longer exists after the rename.
    report.versionFolder = versionFolder;
    report.listFile = versionFolder / ListFileName(request.identity);
    if (request.preloadName) report.preloadFile = versionFolder / ListFileName(*request.preloadName);
    return report;
}

}  // namespace bundle_tool
