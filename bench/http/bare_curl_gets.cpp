/*
 * Keeps a fixed window of transfers full: the setup loop starts up to one per slot, and a finished
 * transfer hands its slot to the next request until `total` have started. The pointer stored as
 * CURLOPT_PRIVATE leads from a completed handle back to its slot.
 */
#include "bench/http/bare_curl_gets.h"

#include <curl/curl.h>

#include <vector>

namespace http_bench {
namespace {

struct Slot {
    CURL* easy = nullptr;
    std::string body;
};

// Returning any other count than the bytes received would make libcurl fail the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* slot) {
    static_cast<Slot*>(slot)->body.append(data, size * count);
    return size * count;
}

}  // namespace

int BareCurlGets(const std::string& url, int total, int inFlight) {
    CURLM* multi = curl_multi_init();
    // Sized once and never grown, because libcurl holds pointers to the slots.
    std::vector<Slot> slots(static_cast<std::size_t>(inFlight));
    int started = 0;
    int finished = 0;
    int ok = 0;
    auto start = [&](Slot& slot) {
        slot.body.clear();
        curl_multi_add_handle(multi, slot.easy);
        ++started;
    };
    for (Slot& slot : slots) {
        slot.easy = curl_easy_init();
        curl_easy_setopt(slot.easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(slot.easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot);
        // With total 3 and inFlight 8, three slots start and five handles stay idle until cleanup.
        if (started < total) start(slot);
    }
    while (finished < total) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            // Copied now because removing the handle below invalidates the message.
            const CURLcode result = message->data.result;
            char* priv = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            if (result == CURLE_OK && code == 200) ++ok;
            ++finished;
            // A handle must leave the multi before it can be added again for its next request.
            curl_multi_remove_handle(multi, easy);
            if (started < total) start(*reinterpret_cast<Slot*>(priv));
        }
        if (finished < total) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (Slot& slot : slots) curl_easy_cleanup(slot.easy);
    curl_multi_cleanup(multi);
    return ok;
}

}  // namespace http_bench
