/*
 * Fetches a list of URLs into files in two ways: by spawning the curl command as a child process,
 * or by driving libcurl's multi interface on the calling thread. Both pair urls[i] with files[i],
 * so `files` must be at least as long as `urls`. The path that the PATH search returns is what the
 * spawning functions run.
 */
#include "bench/bundles/file_fetchers.h"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>

extern char** environ;

namespace bundles_bench {

namespace {

// libcurl takes the return value as bytes consumed and fails the transfer on any other number than
// it offered, so a short write (a full disk, say) ends as an error.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

}  // namespace

std::optional<std::filesystem::path> FindCurlCommand() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // A shell reads an empty PATH entry as the current directory; here it is skipped.
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / "curl";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool FetchWithCurlCommand(const std::filesystem::path& curl, const std::vector<std::string>& urls,
                          const std::vector<std::filesystem::path>& files, int parallel) {
    return FetchWithCurlCommand(curl, urls, files, parallel, {});
}

bool FetchWithCurlCommand(const std::filesystem::path& curl, const std::vector<std::string>& urls,
                          const std::vector<std::filesystem::path>& files, int parallel,
                          const std::vector<std::string>& options) {
    std::vector<std::string> args{curl.string(), "--silent", "--show-error", "--no-progress-meter", "--fail", "--parallel",
                                  "--parallel-max", std::to_string(parallel)};
    args.insert(args.end(), options.begin(), options.end());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // curl matches outputs to URLs by order, so one --output goes with each URL.
        args.push_back("--output");
        args.push_back(files[i].string());
        args.push_back(urls[i]);
    }
    std::vector<char*> argv;
    // These pointers reach into the strings of `args`, which must not change until the spawn is
    // done.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, curl.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    // A child ended by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int FetchWithCurlMulti(const std::vector<std::string>& urls, const std::vector<std::filesystem::path>& files,
                       int parallel) {
    CURLM* multi = curl_multi_init();
    std::deque<std::size_t> next;
    for (std::size_t i = 0; i < urls.size(); ++i) next.push_back(i);
    std::map<CURL*, std::pair<std::size_t, std::FILE*>> running;
    std::vector<CURL*> idle;
    // The number of handles is the limit on transfers: with 8 handles and 64 URLs, 8 start and 56
    // wait in `next`.
    for (int i = 0; i < parallel; ++i) idle.push_back(curl_easy_init());
    int ok = 0;
    const auto startNext = [&] {
        while (!idle.empty() && !next.empty()) {
            CURL* easy = idle.back();
            idle.pop_back();
            const std::size_t at = next.front();
            next.pop_front();
            std::FILE* file = std::fopen(files[at].c_str(), "wb");
            curl_easy_setopt(easy, CURLOPT_URL, urls[at].c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);  // the bundle request's own buffer size
            curl_multi_add_handle(multi, easy);
            running[easy] = {at, file};
        }
    };
    startNext();
    while (!running.empty()) {
        int still = 0;
        curl_multi_perform(multi, &still);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            // The message is invalid once its handle is removed from the multi, so everything
            // needed from it is read before.
            CURL* easy = message->easy_handle;
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            // An HTTP error such as 404 still ends with CURLE_OK here, hence the check of the
            // status too.
            if (message->data.result == CURLE_OK && code == 200) ++ok;
            std::fclose(running[easy].second);
            running.erase(easy);
            curl_multi_remove_handle(multi, easy);
            idle.push_back(easy);
        }
        startNext();
        // Waits for socket activity, at most 100 ms, so the loop does not spin.
        if (!running.empty()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // With nothing running, all handles are back in `idle`.
    for (CURL* easy : idle) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return ok;
}

}  // namespace bundles_bench
