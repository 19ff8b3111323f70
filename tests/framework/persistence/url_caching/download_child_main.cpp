// url_cache_download_child BASE STORE URL: loads URL through a URL cache on
// the file store at BASE, running frames until the load ends (or the process
// is killed, which is what the crash test does mid-download).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "framework/persistence/files/file_persistence.h"
#include "framework/persistence/url_caching/url_cache.h"
#include "platform/http/http_client.h"
#include "platform/worker/worker_pool.h"
#include "tests/framework/persistence/files/fake_frame_task_updater.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: url_cache_download_child BASE STORE URL\n");
        return 2;
    }
    persistence_files_tests::FakeFrameTaskUpdater updater;
    platform::WorkerPool workers{1};
    platform::HttpClient http;
    VelderFramework::FilePersistence files{argv[1], workers, updater};
    VelderFramework::URLCache cache{files, http};

    bool done = false;
    updater.Commit(cache.LoadFromURLAs<std::size_t>(
        argv[2], argv[3], [](VelderFramework::URLCache::Bytes bytes) { return bytes.size(); },
        [&](const std::size_t&) { done = true; }, [&](int, const std::string&) { done = true; }));
    while (!done) {
        updater.RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
