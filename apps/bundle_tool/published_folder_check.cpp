/*
 * Checks a published version folder against its own list and collects the differences as text,
 * without changing anything. CheckPublishedFolder finds the folder and list from the given path,
 * derives the expected identity and version from the folder names, and gives up early only if the
 * list cannot be read. It then runs CheckBundle on each entry, looks for unknown dependencies and
 * cycles, and ends with CheckPatches. All steps append to one problem list, and an empty list
 * means that the version passed.
 */
#include "apps/bundle_tool/published_folder_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "apps/bundle_tool/dependency_file.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/bundles/version_hash.h"
#include "platform/storage/atomic_file.h"

namespace bundle_tool {

namespace fs = std::filesystem;

namespace {

// Goes from cheap checks to costly ones and returns at the first that makes the later ones
// pointless: name, presence, size, CRC, then opening the archive and reading its assets.
void CheckBundle(const fs::path& folder, const PublishedBundle& bundle, std::vector<std::string>& problems) {
    const std::string where = "bundle " + bundle.bundleName + ": ";
    const fs::path file = folder / bundle.bundleName;
    std::error_code error;
    // A bundle lies directly in the version folder. A separator or a dot name would lead the path
    // elsewhere, and an empty one would mean the folder itself.
    if (bundle.bundleName.empty() || bundle.bundleName.find('/') != std::string::npos ||
        bundle.bundleName == "." || bundle.bundleName == "..") {
        problems.push_back("bundle \"" + bundle.bundleName + "\": not a plain file name");
        return;
    }
    if (!fs::is_regular_file(file, error)) {
        problems.push_back(where + "missing (" + file.string() + ")");
        return;
    }
    // Only the form of the hash is checked here, and a bad one does not end the checks, since the
    // file can still be compared by size and CRC.
    if (!platform::VersionHash::Parse(bundle.hash)) problems.push_back(where + "hash \"" + bundle.hash + "\" is not 32 lowercase hex digits");
    const auto size = fs::file_size(file, error);
    // The error must be looked at first, because the returned size has no meaning after a failure.
    if (error || static_cast<std::int64_t>(size) != bundle.size) {
        problems.push_back(where + "size " + (error ? std::string("unknown") : std::to_string(size)) +
                           ", the list says " + std::to_string(bundle.size));
        return;
    }
    // Reads the whole file, so it comes after the size check, which already finds a truncated
    // file.
    const auto crc = platform::BundleCrc::OfFile(file);
    if (!crc || *crc != bundle.crc) {
        problems.push_back(where + "CRC " + (crc ? std::to_string(*crc) : std::string("unreadable")) +
                           ", the list says " + std::to_string(bundle.crc));
        return;
    }
    auto opened = platform::AssetBundle::Open(file);
    if (auto* failed = std::get_if<platform::AssetBundle::OpenFailure>(&opened)) {
        problems.push_back(where + "does not open: " + failed->reason);
        return;
    }
    auto archive = std::get<std::shared_ptr<platform::AssetBundle>>(opened);
    // A copy of the names, so it can still be sorted and compared after the archive has been
    // unloaded.
    auto inArchive = archive->AssetNames();
    // Every asset as a device would load it: decoded and checked against the
    // table, so a compressed asset that would not load is found here.
    for (const auto& name : inArchive) {
        const auto content = archive->ReadContent(name);
        if (const auto* failed = std::get_if<platform::AssetBundle::LoadFailure>(&content))
            problems.push_back(where + "asset " + name + " does not load: " + failed->reason);
    }
    archive->Unload();
    auto inList = bundle.assetNames;
    // The order of assets does not matter, so both sides are sorted. Repeats do count: a name
    // listed twice but stored once is a difference.
    std::sort(inArchive.begin(), inArchive.end());
    std::sort(inList.begin(), inList.end());
    if (inArchive != inList) problems.push_back(where + "its assets differ from the list's assetNames");
}

// The patch index beside the list, when there is one: it reads, names
// bundles of the list, and every patch is there with its size and CRC.
void CheckPatches(const fs::path& folder, const std::set<std::string>& names, std::vector<std::string>& problems) {
    const fs::path indexFile = folder / platform::BundlePatchIndex::kFileName;
    std::error_code error;
    // A version published without an earlier one to patch from has no index, so its absence is no
    // problem.
    if (!fs::exists(indexFile, error)) return;
    const auto bytes = platform::ReadWholeFile(indexFile);
    // A file that cannot be read and one that does not parse both end up as an absent index and
    // give the same problem.
    const auto index = bytes ? platform::BundlePatchIndex::Parse(
                                   std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                             : std::nullopt;
    if (!index) {
        problems.push_back("the patch index " + indexFile.string() + " is unreadable");
        return;
    }
    for (const auto& [key, record] : index->Records()) {
        const std::string where = "patch " + record.file + ": ";
        // The first part of the key is the bundle name. An unknown one is reported, but the patch
        // file is checked all the same.
        if (!names.count(key.first)) problems.push_back(where + "for bundle " + key.first + ", which the list does not name");
        const fs::path file = folder / record.file;
        const auto size = fs::file_size(file, error);
        // A failed size query is taken as a missing file, and the loop goes on with the next
        // patch.
        if (error) {
            problems.push_back(where + "missing (" + file.string() + ")");
            continue;
        }
        if (size != record.size) {
            problems.push_back(where + "size " + std::to_string(size) + ", the patch index says " + std::to_string(record.size));
            continue;
        }
        const auto crc = platform::BundleCrc::OfFile(file);
        if (!crc || *crc != record.crc)
            problems.push_back(where + "CRC " + (crc ? std::to_string(*crc) : std::string("unreadable")) +
                               ", the patch index says " + std::to_string(record.crc));
    }
}

}  // namespace

FolderCheck CheckPublishedFolder(const fs::path& path,
                                 const std::function<void(std::size_t, std::size_t, const std::string&)>& progress) {
    FolderCheck check;
    std::error_code error;
    const bool isFolder = fs::is_directory(path, error);
    // A path to the list file leads to the folder around it; a bare file name has no parent part
    // and means the current folder.
    const fs::path folder = isFolder ? path : (path.has_parent_path() ? path.parent_path() : fs::path("."));
    // Resolves "." and relative paths, since the folder names are needed below. Run with "."
    // inside /srv/game/Android/7, this gives version "7" and, two levels further up, identity
    // "game".
    const fs::path canonical = fs::weakly_canonical(folder, error);
    const std::string version = canonical.filename().string();
    const std::string identity = canonical.parent_path().parent_path().filename().string();
    // For a folder the list's name follows from the identity in the path; a file is taken as given
    // and its name is checked further down.
    const fs::path listFile = isFolder ? folder / ListFileName(identity) : path;

    const auto bytes = platform::ReadWholeFile(listFile);
    if (!bytes) {
        check.problems.push_back("cannot read the list " + listFile.string());
        return check;
    }
    auto read = ReadListJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (auto* failure = std::get_if<std::string>(&read)) {
        check.problems.push_back("the list " + listFile.string() + " is unreadable: " + *failure);
        return check;
    }
    // The list is stored in the result before the checks, so the caller has it even when problems
    // follow.
    const PublishedList& list = check.list.emplace(std::get<PublishedList>(std::move(read)));
    // Three things must agree: the identity in the list, the folder two levels above the version,
    // and the name of the list file.
    if (list.identity != identity || listFile.filename() != ListFileName(list.identity))
        check.problems.push_back("the list's identity \"" + list.identity + "\" does not match its place " + listFile.string());
    if (list.version != version)
        check.problems.push_back("the list's version \"" + list.version + "\" does not match its folder \"" + version + "\"");
    if (list.target.empty()) check.problems.push_back("the list's target is empty");
    if (list.assetBundles.empty()) check.problems.push_back("the list names no bundle");

    std::set<std::string> names;
    std::map<std::string, std::vector<std::string>> graph;
    for (const auto& bundle : list.assetBundles) {
        // Insertion fails for a name already seen. The graph then keeps the dependencies of the
        // last entry with that name.
        if (!names.insert(bundle.bundleName).second) check.problems.push_back("bundle " + bundle.bundleName + " is named twice");
        graph[bundle.bundleName] = bundle.dependsBundleNames;
    }
    // A second pass, because the set of names must be complete first: a bundle may depend on one
    // that comes later in the list.
    for (std::size_t i = 0; i < list.assetBundles.size(); ++i) {
        const auto& bundle = list.assetBundles[i];
        if (progress) progress(i, list.assetBundles.size(), bundle.bundleName);
        CheckBundle(folder, bundle, check.problems);
        for (const auto& dependency : bundle.dependsBundleNames) {
            if (!names.count(dependency))
                check.problems.push_back("bundle " + bundle.bundleName + " depends on " + dependency + ", which the list does not name");
        }
        // Counts every bundle looked at, including those with problems.
        ++check.bundlesChecked;
    }
    // Runs on the whole graph after the loop, as a cycle may span several bundles.
    for (const auto& cycle : DependencyCycles(graph)) check.problems.push_back("dependency cycle: " + CycleText(cycle));
    CheckPatches(folder, names, check.problems);
    return check;
}

}  // namespace bundle_tool
