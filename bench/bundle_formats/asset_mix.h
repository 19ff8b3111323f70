#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench_bundle_formats {

// Writes an asset folder a game would ship, under `folder`: "ui" (PNG
// pictures and localised text), "audio" (16-bit PCM sounds in WAV files) and
// "levels" (scene descriptions and level data as JSON). The contents are made
// from a fixed seed, so every run measures the same bytes. Returns every
// asset file written.
std::vector<std::filesystem::path> WriteAssetMix(const std::filesystem::path& folder);

}  // namespace bench_bundle_formats
