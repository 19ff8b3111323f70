#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_download_request.h"

namespace bundle_test {

// An archive with a text "greeting", raw "data" of `dataBytes` bytes and a
// scene "Stage" with two objects.
inline std::vector<std::uint8_t> SampleArchive(std::size_t dataBytes = 1000, std::uint8_t seed = 7) {
    platform::BundleArchiveWriter writer;
    writer.AddText("greeting", "hello bundle");
    std::vector<std::uint8_t> data(dataBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131 + seed) & 0xff);
    writer.AddBytes("data", data);
    writer.AddScene("Stage", platform::SceneDescription{{"Ground", "Player"}});
    return writer.Build();
}

inline std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline platform::VersionHash Hash(char digit) { return *platform::VersionHash::Parse(std::string(32, digit)); }

// Polls a request as a frame loop would, bounded in real time (the network
// is real; nothing timed is waited for).
inline bool WaitDone(platform::BundleDownloadRequest& request,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!request.IsDone()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace bundle_test
