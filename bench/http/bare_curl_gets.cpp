/*
 * Fetches one URL a given number of times through libcurl's multi interface, on the calling
 * thread, and counts the answers that arrive whole with status 200. A fixed set of slots bounds
 * the transfers in flight; a slot whose transfer ends is started again until enough have begun.
 * Each curl handle carries a pointer to its slot, which leads from a finished transfer back to its
 * buffer.
 */
#include "bench/http/bare_curl_gets.h"

#include <curl/curl.h>

#include <chrono>
#include <vector>

namespace http_bench {
namespace {

// curl holds pointers to these, so the vector of slots must not be resized after setup. A maxBody
// of 0 means no cap.
struct Slot {
    CURL* easy = nullptr;
    std::string body;
    std::size_t maxBody = 0;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* where) {
    auto& slot = *static_cast<Slot*>(where);
    if (slot.maxBody != 0 && slot.body.size() + size * count > slot.maxBody) return 0;  // fails the transfer
    slot.body.append(data, size * count);
    return size * count;
}

}  // namespace

int BareCurlGets(const std::string& url, int total, int inFlight, const BareCurlOptions& options) {
    const auto deadline = options.limit ? std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                                  std::chrono::duration<double>(*options.limit))
                                        : std::chrono::steady_clock::time_point::max();
    // Short polls only where a limit is looked at.
    const int pollMs = options.limit ? 100 : 1000;
    CURLM* multi = curl_multi_init();
    std::vector<Slot> slots(static_cast<std::size_t>(inFlight));
    int started = 0;
    int finished = 0;
    int ok = 0;
    // Options stay on the handle between transfers, so only the body needs resetting.
    auto start = [&](Slot& slot) {
        slot.body.clear();
        curl_multi_add_handle(multi, slot.easy);
        ++started;
    };
    for (Slot& slot : slots) {
        slot.easy = curl_easy_init();
        slot.maxBody = options.maxBody;
        curl_easy_setopt(slot.easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(slot.easy, CURLOPT_NOSIGNAL, 1L);
        if (!options.caFile.empty()) curl_easy_setopt(slot.easy, CURLOPT_CAINFO, options.caFile.c_str());
        if (options.waitForMultiplexing) curl_easy_setopt(slot.easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot);
        // With total 3 and inFlight 8, five handles stay idle.
        if (started < total) start(slot);
    }
    bool late = false;
    while (finished < total) {
        if (options.limit && std::chrono::steady_clock::now() > deadline) {
            late = true;
            break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            // Copied out first, because removing the handle invalidates the message.
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            char* priv = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            // curl reports success for a 404 too, so the status is checked as well.
            if (result == CURLE_OK && code == 200) ++ok;
            // Failures count here too; otherwise the loop would not end.
            ++finished;
            // A handle must leave the multi before it can be added again.
            curl_multi_remove_handle(multi, easy);
            if (started < total) start(*reinterpret_cast<Slot*>(priv));
        }
        if (finished < total) curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
    }
    // After a timeout some transfers are still attached, so handles are detached before being
    // freed, and the multi goes last.
    for (Slot& slot : slots) {
        // Removing a handle that is not in the multi is harmless.
        curl_multi_remove_handle(multi, slot.easy);
        curl_easy_cleanup(slot.easy);
    }
    curl_multi_cleanup(multi);
    return late ? -1 : ok;
}

}  // namespace http_bench
