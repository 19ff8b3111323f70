#include "apps/demo/story/demo_bundles.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace mirlo_demo {

namespace {

void WriteFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// Stand-ins for music and pictures: bytes of a given size, the same in every
// version, so the bundle tool gives their bundles the same version hash and
// a switch does not fetch them again.
std::string Filler(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// main_assets: the greeting, the title music and the backdrop picture, each
// in a bundle of its own of a different size, so the preload's bar moves by
// the bytes of each.
DemoAssets WriteMainAssets(const std::filesystem::path& root, const std::string& version,
                           const std::string& greeting, bool winterBackdrop) {
    const auto folder = root / (std::string(DemoBundles::kMainIdentity) + "_" + version);
    WriteFile(folder / "main_assets_bundle" / DemoBundles::kGreetingAsset, greeting);
    WriteFile(folder / "main_assets_music" / "title_theme.ogg", Filler(192 * 1024, 1));
    // The new version touches up a few bytes of the picture: its bundle changes
    // a little, so the update brings it as a small patch of the one held.
    std::string backdrop = Filler(320 * 1024, 2);
    if (winterBackdrop) backdrop.replace(100 * 1024, 16, "snow on the pier");
    WriteFile(folder / "main_assets_pictures" / "backdrop.png", backdrop);
    return {DemoBundles::kMainIdentity, version, folder};
}

}  // namespace

std::vector<DemoAssets> DemoBundles::WriteFirstAssets(const std::filesystem::path& root) {
    std::vector<DemoAssets> written{WriteMainAssets(root, kFirstVersion, kFirstGreeting, false)};
    const auto sub = root / "sub_assets_1.0.0";
    WriteFile(sub / "sub_assets_bundle" / "footer_hint.txt", "tap a footer button to change the view");
    written.push_back({"sub_assets", kFirstVersion, sub});
    const auto scenes = root / "scenes_1.0.0";
    WriteFile(scenes / "scenes_bundle" / kSceneAsset, "velder-scene 1\nobject Pier\nobject Lighthouse\nobject Boat\n");
    written.push_back({"scenes", kFirstVersion, scenes});
    return written;
}

DemoAssets DemoBundles::WriteNewMainAssets(const std::filesystem::path& root) {
    return WriteMainAssets(root, kNewVersion, kNewGreeting, true);
}

}  // namespace mirlo_demo
