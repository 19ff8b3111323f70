#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "framework/persistence/files/file_persistence.h"
#include "framework/persistence/url_caching/url_cache.h"
#include "platform/http/http_client.h"
#include "platform/worker/worker_pool.h"
#include "tests/framework/persistence/files/fake_frame_task_updater.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace url_caching_tests {

namespace fs = std::filesystem;
using testing_support::TestResponse;
using VelderFramework::URLCache;
using Bytes = URLCache::Bytes;

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every callback of one load, as it ran.
struct Outcome {
    int loaded = 0;
    int failed = 0;
    std::string object;
    int code = -1;
    std::string reason;

    bool Done() const { return loaded + failed > 0; }
    bool LoadedOnce() const { return loaded == 1 && failed == 0; }
    bool FailedOnce() const { return loaded == 0 && failed == 1; }

    URLCache::Loaded<std::string> OnLoaded() {
        return [this](const std::string& text) {
            ++loaded;
            object = text;
        };
    }
    URLCache::LoadFailed OnFailed() {
        return [this](int failCode, const std::string& failReason) {
            ++failed;
            code = failCode;
            reason = failReason;
        };
    }
};

inline URLCache::Converter<std::string> AsText() {
    return [](Bytes bytes) { return Text(bytes); };
}

// The names of every entry in `dir`, temporaries included; empty when it is missing.
inline std::set<std::string> EntriesIn(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

// A cache on a real file store in a scratch directory, downloading from a
// loopback server; frames are run by hand.
class UrlCacheTest : public ::testing::Test {
protected:
    static constexpr const char* kStore = "cache/store";

    // Starts a load of `url` into kStore (or `store`) as text.
    Outcome& Load(const std::string& url, const std::string& store = kStore) {
        Outcome& outcome = NewOutcome();
        updater.Commit(cache.LoadFromURLAs<std::string>(store, url, AsText(), outcome.OnLoaded(), outcome.OnFailed()));
        return outcome;
    }
    Outcome& NewOutcome() { return outcomes_.emplace_back(); }

    // Runs frames until `done`; network answers and file reads arrive in
    // real time, so this polls, bounded.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            updater.RunFrame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool RunUntilDone(const Outcome& outcome) {
        return RunUntil([&] { return outcome.Done(); });
    }
    // Checks that a load of `url` delivers `object` from memory, in its first
    // step, with the server's count of requests still at `requests`.
    void ExpectFromMemory(const std::string& url, const std::string& object, std::size_t requests) {
        Outcome& outcome = Load(url);
        updater.RunFrame();
        EXPECT_TRUE(outcome.LoadedOnce()) << url;
        EXPECT_EQ(outcome.object, object) << url;
        EXPECT_EQ(server.ReceivedCount(), requests) << url;
    }
    // Scripts `path` to answer "content " followed by the request's query.
    void ServeContentByQuery(const std::string& path) {
        server.On("GET", path, [](const testing_support::ReceivedRequest& request) {
            return TestResponse::Text(200, "content " + request.query);
        });
    }
    // Loads `url` to its end and checks that it delivered `object`, with
    // `requests` received by the server in all by then.
    void ExpectLoaded(const std::string& url, const std::string& object, std::size_t requests) {
        Outcome& outcome = Load(url);
        ASSERT_TRUE(RunUntilDone(outcome)) << url;
        EXPECT_TRUE(outcome.LoadedOnce()) << url << ": " << outcome.reason;
        EXPECT_EQ(outcome.object, object) << url;
        EXPECT_EQ(server.ReceivedCount(), requests) << url;
    }

    // The folder and the file of `url`'s version in `store`.
    fs::path FolderOf(const std::string& urlWithoutHash, const std::string& store = kStore) const {
        return base / store / URLCache::GenerateFolderAndFilePath(urlWithoutHash, "", store).url;
    }
    fs::path FileOf(const std::string& urlWithoutHash, const std::string& hashSource,
                    const std::string& store = kStore) const {
        const auto names = URLCache::GenerateFolderAndFilePath(urlWithoutHash, hashSource, store);
        return FolderOf(urlWithoutHash, store) / (names.url + "_" + names.hash);
    }
    // The identity of a path on the loopback server, as the cache derives it.
    std::string Identity(const std::string& path) const {
        return "127.0.0.1:" + std::to_string(server.Port()) + path;
    }

    testing_support::ScratchDir scratch;
    const fs::path base = scratch / "data";
    testing_support::TestHttpServer server;
    persistence_files_tests::FakeFrameTaskUpdater updater;
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    VelderFramework::FilePersistence files{base, workers, updater};
    URLCache cache{files, http};

private:
    std::list<Outcome> outcomes_;
};

}  // namespace url_caching_tests
