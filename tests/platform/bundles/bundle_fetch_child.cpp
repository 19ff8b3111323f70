// One bundle download into a storage cache, as a process of its own, so tests
// can kill it at any moment or run it under resource limits.
//
//   bundle_fetch_child CACHE_DIR URL VERSION_HASH CRC [--fsize-limit BYTES]
//                      [--listed-size BYTES --patch-index URL]
//
// Prints one line "status=<code> network=<0|1> outOfSpace=<0|1> opened=<0|1>
// resumedFrom=<n> patch=<bytes> error=<text>" and exits 0 when the bundle opened.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/bundles/bundle_download_request.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s CACHE_DIR URL VERSION_HASH CRC [--fsize-limit BYTES] [--listed-size BYTES]"
                     " [--patch-index URL]\n",
                     argv[0]);
        return 2;
    }
    const auto hash = platform::VersionHash::Parse(argv[3]);
    if (!hash) {
        std::fprintf(stderr, "not a version hash: %s\n", argv[3]);
        return 2;
    }
    const auto crc = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    std::optional<std::uint64_t> listedSize;
    std::optional<std::string> patchIndex;
    for (int i = 5; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--fsize-limit") == 0) {
            // A write past the limit then fails with EFBIG instead of killing the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{std::strtoull(argv[i + 1], nullptr, 10), std::strtoull(argv[i + 1], nullptr, 10)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        } else if (std::strcmp(argv[i], "--listed-size") == 0) {
            listedSize = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--patch-index") == 0) {
            patchIndex = argv[i + 1];
        }
    }
    platform::WorkerPool workers(2);
    platform::BundleStorageCache cache(argv[1], workers);
    platform::HttpClient client;
    platform::BundleDownloadRequest request(cache, client, argv[2], *hash, crc);
    if (listedSize) request.SetListedSize(*listedSize);
    if (patchIndex) request.SetPatchIndexUrl(*patchIndex);
    request.Send();
    while (!request.IsDone()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::printf("status=%d network=%d outOfSpace=%d opened=%d resumedFrom=%llu patch=%llu error=%s\n",
                request.StatusCode(), request.IsNetworkError() ? 1 : 0, request.IsOutOfSpace() ? 1 : 0,
                request.OpenedBundle() ? 1 : 0, static_cast<unsigned long long>(request.ResumedFrom()),
                static_cast<unsigned long long>(request.PatchBytes()),
                (request.ErrorText() + request.OpenFailureReason()).c_str());
    std::fflush(stdout);
    return request.OpenedBundle() ? 0 : 1;
}
