#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/bundle_tool/published_list.h"

namespace bundle_tool {

struct BuildRequest {
    std::filesystem::path assetFolder;
    // The published root: the list goes to "<root>/<identity>/Android/<version>/".
    std::filesystem::path outputRoot;
    std::string identity;
    std::string version;
    std::string target = "Android";
    // The archive format the bundles are written in (1 or 2) and, for 2, the
    // zstd level each asset is compressed at (1..19).
    std::uint32_t formatVersion = 2;
    int compressionLevel = 19;
    // The dependency declarations; absent: "<asset folder>/dependencies.txt"
    // when there is one, else no dependencies.
    std::optional<std::filesystem::path> dependencyFile;
    // Also write a preload list of this name ("<name>.json" beside the list)
    // naming `preloadBundles`, or every bundle when that is empty.
    std::optional<std::string> preloadName;
    std::vector<std::string> preloadBundles;
    // Patches from the previous published version of the list: for each
    // bundle of the same name that changed, a patch from its old archive to
    // the new one is published in "_patches/", named in "_patches.txt" beside
    // the list, when it is smaller than `patchFraction` of the new archive.
    // The previous version is `patchFrom`, or else the one whose list was
    // published last; none when there is none (or `patches` is false).
    bool patches = true;
    std::optional<std::string> patchFrom;
    double patchFraction = 0.5;
    // Looked at before each bundle: once it answers true the build ends as a
    // failure ("stopped") and removes what it wrote.
    std::function<bool()> stopRequested;
    // Told the folder the build writes into before it is put in place, so a
    // program that must end at once can remove it.
    std::function<void(const std::filesystem::path&)> onBuildingFolder;
};

// Reported before each bundle is built and once at the end (index == count).
struct BuildProgress {
    std::size_t index = 0;
    std::size_t count = 0;
    std::string bundleName;  // empty at the end
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

struct BuildReport {
    std::filesystem::path versionFolder;
    std::filesystem::path listFile;
    std::optional<std::filesystem::path> preloadFile;
    PublishedList list;
    std::uint64_t bundleBytes = 0;  // sum of the archives' sizes
    // The version the patches lead from, when there was one to patch from.
    std::optional<std::string> patchedFrom;
    std::size_t patchCount = 0;
    std::uint64_t patchBytes = 0;
};

struct BuildFailure {
    std::vector<std::string> problems;
};

// Builds one version of a list: every bundle folder becomes an archive (CRC
// and size of its file; version hash: the first 128 bits of the archive's
// SHA-256, so an unchanged bundle keeps its hash), the list names them with
// their assets and dependencies. Everything is written into a hidden folder
// first and moved into place by one rename, so the hosts never serve half a
// version. Nothing is written when anything is wrong: the failure lists every
// problem found. A version that exists is never rewritten.
std::variant<BuildReport, BuildFailure> BuildBundles(const BuildRequest& request,
                                                     const std::function<void(const BuildProgress&)>& progress = {});

// The version of `identity` below `outputRoot` whose list was published
// last, other than `except`; absent when there is none.
std::optional<std::string> LastPublishedVersion(const std::filesystem::path& outputRoot, const std::string& identity,
                                                const std::string& except);

// The version hash the tool gives an archive.
std::string VersionHashOfArchive(const std::vector<std::uint8_t>& archive);

}  // namespace bundle_tool
