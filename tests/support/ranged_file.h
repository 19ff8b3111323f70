#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tests/support/test_http_server.h"

namespace testing_support {

// A file served as a real host serves it: with validators, and with range
// requests ("Range: bytes=N-", guarded by "If-Range") answered 206 with only
// the missing bytes, or 200 with the whole file when the guard no longer
// matches, or 416 when nothing is missing.
struct RangedFile {
    std::string content;
    std::string etag;          // sent as "ETag" when not empty (give it quoted)
    std::string lastModified;  // sent as "Last-Modified" when not empty
    // Sends only this many bytes of the answer's body, then closes the
    // connection: a transfer cut half way.
    std::optional<std::size_t> cutAfter;

    TestResponse Answer(const ReceivedRequest& request) const;
};

}  // namespace testing_support
