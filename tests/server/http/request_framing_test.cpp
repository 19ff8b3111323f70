// Which body framings a request head may use.
#include "server/http/detail/request_framing.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using game_server::web::detail::FramingIsPlain;

// The rows call FramingIsPlain directly, without a socket. A version of 11 stands for HTTP/1.1 and
// 10 for HTTP/1.0. One vector element is the value of one header field, so {"42", "42"} means two
// fields, while {"42, 42"} means one field holding a list; both must be judged alike.
TEST(RequestFraming, NoBodyOneLengthOrChunkedAloneAndNothingElse) {
    struct Case {
        const char* what;
        unsigned version;
        std::vector<std::string_view> codings;
        std::vector<std::string_view> lengths;
        bool plain;
    };
    // Lengths have to agree in spelling and not just in value: "042" and "42" are the same number,
    // yet the pair is refused. A length is accepted under version 10, but chunked is not.
    const Case cases[] = {
        {"no body", 11, {}, {}, true},
        {"a length", 11, {}, {"42"}, true},
        {"a length in HTTP/1.0", 10, {}, {"42"}, true},
        {"the same length twice", 11, {}, {"42", "42"}, true},
        {"the same length twice in one field", 11, {}, {"42, 42"}, true},
        {"chunked", 11, {"chunked"}, {}, true},
        {"chunked in capitals", 11, {"CHUNKED"}, {}, true},
        {"differing lengths", 11, {}, {"4", "42"}, false},
        {"differing lengths in one field", 11, {}, {"4,42"}, false},
        {"one length spelled two ways", 11, {}, {"042", "42"}, false},
        {"a signed length", 11, {}, {"+42"}, false},
        {"an empty length", 11, {}, {""}, false},
        {"a length after an empty element", 11, {}, {", 42"}, false},
        {"another coding", 11, {"gzip"}, {}, false},
        {"chunked not last", 11, {"chunked, gzip"}, {}, false},
        {"a coding before chunked", 11, {"gzip, chunked"}, {}, false},
        {"a coding field before chunked", 11, {"gzip", "chunked"}, {}, false},
        {"chunked twice", 11, {"chunked", "chunked"}, {}, false},
        {"chunked after an empty element", 11, {", chunked"}, {}, false},
        {"chunked with a parameter", 11, {"chunked;q=1"}, {}, false},
        {"an empty coding", 11, {""}, {}, false},
        {"chunked and a length", 11, {"chunked"}, {"42"}, false},
        {"chunked in HTTP/1.0", 10, {"chunked"}, {}, false},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports the failing rows
    // together, told apart by their text.
    for (const Case& c : cases) EXPECT_EQ(FramingIsPlain(c.version, c.codings, c.lengths), c.plain) << c.what;
}

}  // namespace
