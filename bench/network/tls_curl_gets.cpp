#include "bench/network/tls_curl_gets.h"

#include <curl/curl.h>

#include <chrono>
#include <vector>

namespace network_bench {
namespace {

struct Slot {
    CURL* easy = nullptr;
    std::string body;
};

constexpr std::size_t kMaxBody = 64 * 1024;

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* slot) {
    auto& body = static_cast<Slot*>(slot)->body;
    if (body.size() + size * count > kMaxBody) return 0;  // an API answer is small: more fails the transfer
    body.append(data, size * count);
    return size * count;
}

}  // namespace

int TlsCurlGets(const std::string& url, int total, int inFlight, const std::filesystem::path& caFile, double limit,
                bool waitForMultiplexing) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    CURLM* multi = curl_multi_init();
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
        curl_easy_setopt(slot.easy, CURLOPT_CAINFO, caFile.c_str());
        if (waitForMultiplexing) curl_easy_setopt(slot.easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot);
        if (started < total) start(slot);
    }
    bool late = false;
    while (finished < total) {
        if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            char* slot = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            if (result == CURLE_OK && code == 200) ++ok;
            ++finished;
            curl_multi_remove_handle(multi, easy);
            if (started < total) start(*reinterpret_cast<Slot*>(slot));
        }
        if (finished < total) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (Slot& slot : slots) {
        curl_multi_remove_handle(multi, slot.easy);
        curl_easy_cleanup(slot.easy);
    }
    curl_multi_cleanup(multi);
    return late ? -1 : ok;
}

}  // namespace network_bench
