#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>

namespace game_server::web {

// Header names compare without regard to case, as HTTP has them.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// Query and form parameters, in the order they came.
using Params = std::multimap<std::string, std::string>;

// A request as the route handlers see it: the path percent-decoded, the
// query's (and a form body's) parameters decoded, the whole body read.
struct Request {
    std::string method;
    std::string target;  // as sent: path and query, still encoded
    std::string path;
    Headers headers;
    Params params;
    std::string body;
    // The peer's IP address as text ("127.0.0.1", "::1"); empty when unknown.
    std::string remoteAddress;
    // The route pattern's groups; they point into `path`.
    std::smatch matches;

    bool has_header(const std::string& name) const;
    // The `index`th value of the header, or empty.
    std::string get_header_value(const std::string& name, std::size_t index = 0) const;
    bool has_param(const std::string& name) const;
    std::string get_param_value(const std::string& name, std::size_t index = 0) const;
};

// A body the server reads piece by piece while the connection takes it,
// instead of one buffer: an answer's memory stays bounded whatever its size.
// Read on the server's handler threads, one piece at a time, never two at once.
class BodySource {
public:
    enum class Step {
        Bytes,   // `size` bytes were written into the room
        Stall,   // nothing more now or later; the connection stays as it is
                 // (a fault mode for tests: a server that stops sending)
        Failed,  // the bytes cannot be read: the connection closes
    };
    struct Piece {
        Step step = Step::Failed;
        std::size_t size = 0;
    };

    // Bytes of an open file the connection may have the kernel send without
    // copying them through the server (sendfile(2)).
    struct FileRegion {
        int fd = -1;  // the source's own; open as long as the source lives
        std::uint64_t offset = 0;
        std::uint64_t count = 0;
    };

    virtual ~BodySource() = default;
    // The body's length: the answer's Content-Length.
    virtual std::uint64_t Size() const = 0;
    // The next bytes, at most `room.size()` (never more than are left).
    virtual Piece Next(std::span<char> room) = 0;
    // The next bytes (at most `most`, at least one) as a part of a file,
    // counted as taken: the connection sends them itself. Absent when the
    // next bytes come only through Next(). Cheap: no reading, no waiting.
    virtual std::optional<FileRegion> TakeFileRegion(std::uint64_t /*most*/) { return std::nullopt; }
};

// The answer a handler fills in. A status left at -1 becomes 200.
struct Response {
    int status = -1;
    Headers headers;
    std::string body;

    bool has_header(const std::string& name) const;
    std::string get_header_value(const std::string& name, std::size_t index = 0) const;
    // Replaces any earlier value of the header.
    void set_header(const std::string& name, const std::string& value);
    void set_content(const std::string& content, const std::string& contentType);
    // The body comes from `source` (and `body` is not sent).
    void set_content_source(std::shared_ptr<BodySource> source, const std::string& contentType);

    // A fault mode for tests: the status line and fields go out (with the
    // body's length), then the connection closes without the body.
    bool cutAfterHead = false;

    std::shared_ptr<BodySource> bodySource;
};

}  // namespace game_server::web
