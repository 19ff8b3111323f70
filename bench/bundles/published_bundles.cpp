/*
 * Builds a reproducible set of bundle archives on disk and, in step with it, the list and preload
 * list that describe them. The constructor does all the work: it fixes the identity and version
 * that Folder() reads, writes each archive, records that archive's checksum, hash and size, and
 * serialises both lists last, when they are complete. A failed write throws and leaves the files
 * already written in place.
 */
#include "bench/bundles/published_bundles.h"

#include <cstdio>
#include <stdexcept>

#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/storage/atomic_file.h"

namespace bundles_bench {

namespace {

constexpr const char* kVersion = "1.0.0";

std::string HashOf(int index) {
    // Room for 32 hex digits and the terminator; index 0 gives 31 zeros and a 1.
    char text[33];
    std::snprintf(text, sizeof text, "%032x", index + 1);
    return text;
}

void Write(const std::filesystem::path& path, const std::string& text) {
    if (!platform::WriteFileAtomically(path, std::vector<std::uint8_t>(text.begin(), text.end())))
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

PublishedBundles::PublishedBundles(const std::filesystem::path& root, std::string identity, int count,
                                   std::size_t assetBytes) {
    // Must come first: Folder() reads list, and identity is moved from here on.
    list = VelderFramework::AssetBundleList(std::move(identity), "Android", kVersion, {});
    const auto folder = root / Folder();
    std::filesystem::create_directories(folder);
    std::vector<std::uint8_t> payload(assetBytes);
    std::uint32_t x = 12345;
    for (int i = 0; i < count; ++i) {
        // The generator state runs on from bundle to bundle, so payloads differ, yet every run
        // repeats them.
        for (auto& byte : payload) byte = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        const std::string name = list.identity + "_" + std::to_string(i);
        platform::BundleArchiveWriter writer;
        writer.AddBytes(name + "_payload", payload);
        const auto archive = writer.Build();
        if (!platform::WriteFileAtomically(folder / name, archive))
            throw std::runtime_error("cannot write bundle " + name);
        list.assetBundles.push_back(VelderFramework::AssetBundleInfo{
            name, {name + "_payload"}, {}, platform::BundleCrc::Of(archive), HashOf(i),
            static_cast<std::int64_t>(archive.size())});
        preloadList.bundleNames.push_back(name);
    }
    preloadList.name = list.identity + "_all";
    Write(folder / (list.identity + ".json"), VelderFramework::ToJson(list));
    Write(folder / "preload.json", VelderFramework::ToJson(preloadList));
}

std::string PublishedBundles::Folder() const { return list.identity + "/Android/" + list.version + "/"; }

}  // namespace bundles_bench
