/*
 * Answers one request for a file held in memory, whole or from an offset, optionally cutting the
 * transfer short. The validators are sent with each answer and also decide whether a range request
 * still applies.
 */
#include "tests/support/ranged_file.h"

#include <cstdlib>

namespace testing_support {

TestResponse RangedFile::Answer(const ReceivedRequest& request) const {
    TestResponse response;
    response.headers.emplace_back("Accept-Ranges", "bytes");
    if (!etag.empty()) response.headers.emplace_back("ETag", etag);
    if (!lastModified.empty()) response.headers.emplace_back("Last-Modified", lastModified);

    std::size_t start = 0;
    const std::string* range = request.Header("Range");
    const std::string* ifRange = request.Header("If-Range");
    // Without If-Range the range always applies; with it, the value must equal one of the
    // validators that are set.
    const bool guardHolds = !ifRange || (!etag.empty() && *ifRange == etag) ||
                            (!lastModified.empty() && *ifRange == lastModified);
    if (range && guardHolds && range->starts_with("bytes=") && range->back() == '-') {
        start = std::strtoull(range->c_str() + 6, nullptr, 10);
        // For 10 bytes of content, "bytes=4-" gives "bytes 4-9/10", while an offset of 10 leaves
        // nothing to send and gives 416.
        if (start >= content.size()) {
            response.status = 416;
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
            return response;
        }
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                           std::to_string(content.size() - 1) + "/" +
                                                           std::to_string(content.size()));
    }
    response.body = content.substr(start);
    if (cutAfter && *cutAfter < response.body.size()) {
        // The full length is announced before the body is shortened, so the client can tell that
        // bytes are missing.
        response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
        response.body.resize(*cutAfter);
        response.closeAfterSend = true;
    }
    return response;
}

}  // namespace testing_support
