/*
 * Shared ground for the file store tests: a store on a scratch directory with a real worker pool
 * and a frame updater that is run by hand. A test passes an Outcome's callbacks to an asynchronous
 * call, lets Settle() drive the workers and then one frame, and asks the Outcome what ran. A
 * WorkerGate holds the workers back when an operation must stay pending. The raw helpers reach the
 * files without going through the store.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/persistence/files/file_persistence.h"
#include "platform/worker/worker_pool.h"
#include "tests/framework/persistence/files/fake_frame_task_updater.h"
#include "tests/support/scratch_dir.h"

namespace persistence_files_tests {

namespace fs = std::filesystem;
using Bytes = VelderFramework::FilePersistence::Bytes;

// Records which callbacks of one asynchronous operation ran, and where.
class Outcome {
public:
    VelderFramework::FilePersistence::SucceededCallback Succeeded() {
        // Captures this, so the Outcome must stay in place until the operation has ended.
        return [this] { record(true, {}, {}); };
    }
    VelderFramework::FilePersistence::LoadedCallback Loaded() {
        return [this](Bytes bytes) { record(true, {}, std::move(bytes)); };
    }
    // The text as bytes, so that both loads compare alike.
    VelderFramework::FilePersistence::TextLoadedCallback LoadedText() {
        return [this](std::string text) { record(true, {}, Bytes(text.begin(), text.end())); };
    }
    VelderFramework::FilePersistence::FailedCallback Failed() {
        return [this](const std::string& reason) { record(false, reason, {}); };
    }

    int Calls() const {
        std::lock_guard lock(mutex_);
        return succeeded_ + failed_;
    }
    bool SucceededOnce() const {
        std::lock_guard lock(mutex_);
        return succeeded_ == 1 && failed_ == 0;
    }
    bool FailedOnce() const {
        std::lock_guard lock(mutex_);
        return succeeded_ == 0 && failed_ == 1;
    }
    std::string Reason() const {
        std::lock_guard lock(mutex_);
        // Holds the latest call only: record() overwrites it, and a success leaves it empty.
        return reason_;
    }
    Bytes LoadedBytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::thread::id Thread() const {
        std::lock_guard lock(mutex_);
        // A default id, equal to no running thread, until a callback has run; compare it with
        // StoreTest::mainThread.
        return thread_;
    }

private:
    void record(bool succeeded, std::string reason, Bytes bytes) {
        // Callbacks may run on a worker while the test reads, so writer and readers share this
        // lock.
        std::lock_guard lock(mutex_);
        (succeeded ? succeeded_ : failed_) += 1;
        reason_ = std::move(reason);
        bytes_ = std::move(bytes);
        thread_ = std::this_thread::get_id();
    }

    mutable std::mutex mutex_;
    int succeeded_ = 0;
    int failed_ = 0;
    std::string reason_;
    Bytes bytes_;
    std::thread::id thread_;
};

// Keeps every worker busy until Open(), so an operation stays in progress.
class WorkerGate {
public:
    WorkerGate(platform::WorkerPool& workers, int threads) {
        const std::shared_future<void> opened = open_.get_future().share();
        // Each job blocks one worker, so `threads` must match the pool's size to stop it entirely.
        // The jobs hold copies of the shared future, as a plain one cannot be shared between them.
        for (int i = 0; i < threads; ++i) workers.Post([opened] { opened.wait(); });
    }
    ~WorkerGate() { Open(); }
    void Open() {
        // A second set_value would throw, and the destructor calls Open() again after an explicit
        // one.
        if (!isOpen_) open_.set_value();
        isOpen_ = true;
    }

private:
    std::promise<void> open_;
    bool isOpen_ = false;
};

inline Bytes ReadRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // file_size throws for a missing file, so a test cannot mistake absence for empty content.
    std::string content(fs::file_size(path), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return Bytes(content.begin(), content.begin() + in.gcount());
}

inline void WriteRaw(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}

inline Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every entry name in `dir`, hidden ones included.
inline std::set<std::string> EntriesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

class StoreTest : public ::testing::Test {
protected:
    static constexpr int kWorkerThreads = 2;

    StoreTest() { fs::create_directories(base); }

    // Lets every worker job finish, then runs one frame, which starts the
    // completions the jobs committed.
    void Settle() {
        // The order matters: a frame run before the jobs finish would miss completions they commit
        // later. Calling this behind a closed WorkerGate would wait on jobs that cannot end.
        workers.WaitIdle();
        updater.RunFrame();
    }

    // Declared so that the workers drain into a live updater on teardown.
    testing_support::ScratchDir scratch;
    const fs::path base = scratch / "store";
    FakeFrameTaskUpdater updater;
    platform::WorkerPool workers{kWorkerThreads};
    // Built from base, workers and updater, so it must be declared after them.
    VelderFramework::FilePersistence store{base, workers, updater};
    const std::thread::id mainThread = std::this_thread::get_id();
};

}  // namespace persistence_files_tests
