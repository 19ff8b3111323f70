// What the game server makes of a connection's bytes before any route sees
// them: request heads, bodies by length or in chunks, trailers, pipelined
// requests, fed to the reader in pieces of every size. The first byte picks
// the limits (small ones reach them quickly, the server's own show that no
// field outgrows the parser) and the piece size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_support.h"
#include "server/http/detail/request_reader.h"

namespace {

using game_server::web::detail::RequestReader;

struct Limits {
    std::size_t head;
    std::size_t body;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::SilenceLog();
    if (size == 0) return 0;
    const Limits limits = (data[0] & 0x80) ? Limits{64 * 1024, 1 << 20} : Limits{256, 512};
    const std::size_t piece = 1 + (data[0] & 0x7f);
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    RequestReader reader(limits.head, limits.body);
    reader.Start();
    std::size_t requests = 0;
    while (true) {
        const auto progress = reader.Parse();
        if (progress.step == RequestReader::Step::Refused) {
            // Refused for what the peer sent, never because the parser threw.
            FUZZ_CHECK(progress.fault.empty());
            FUZZ_CHECK(progress.status == 400 || progress.status == 413 || progress.status == 431);
            break;
        }
        if (progress.step == RequestReader::Step::Head) continue;
        if (progress.step == RequestReader::Step::Whole) {
            const auto request = reader.Take();
            FUZZ_CHECK(request.body.size() <= limits.body);
            FUZZ_CHECK(!request.method.empty());
            const auto coding = request.headers.find("Transfer-Encoding");
            if (coding != request.headers.end()) {
                FUZZ_CHECK(request.headers.count("Transfer-Encoding") == 1);
                FUZZ_CHECK(!request.headers.contains("Content-Length"));
                FUZZ_CHECK(request.version >= 11);
                FUZZ_CHECK(EqualsIgnoringCase(coding->second, "chunked"));
            }
            ++requests;
            reader.Start();
            continue;
        }
        if (input.empty()) break;
        const auto room = reader.Room();
        FUZZ_CHECK(!room.empty());
        const std::size_t n = std::min({room.size(), piece, input.size()});
        std::memcpy(room.data(), input.data(), n);
        reader.Received(n);
        input.remove_prefix(n);
    }
    FUZZ_CHECK(requests <= size);
    return 0;
}
