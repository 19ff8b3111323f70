#include "server/http/bundle_routes.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/log/log.h"
#include "server/http/web_file_body.h"

namespace game_server {

namespace {

constexpr std::string_view kPrefix = "/bundles/";

// `relative` as a path below the host's folder, or absent when a segment is
// unsafe. It is the decoded path, so every byte is checked here.
std::optional<std::filesystem::path> SafeRelative(std::string_view relative) {
    if (relative.empty()) return std::nullopt;
    std::filesystem::path file;
    std::size_t from = 0;
    while (from <= relative.size()) {
        const auto slash = relative.find('/', from);
        const std::string_view segment =
            relative.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        // A dot name is no published file: the bundle tool builds a version in
        // ".VERSION.building-PID" before it moves it in whole.
        if (segment.empty() || segment.front() == '.') return std::nullopt;
        for (const char c : segment) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
        }
        file /= std::string(segment);
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    return file;
}

// The file below `root` at the safe `relative`, resolved through its links,
// or absent when it leads out of the directory or into a dot folder.
std::optional<std::filesystem::path> ResolvedBelow(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative) {
    const std::filesystem::path file = root / relative;
    // A link inside the directory must not lead out of it.
    std::error_code ec;
    const auto realRoot = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    const auto realFile = std::filesystem::canonical(file, ec);
    if (ec) return std::nullopt;
    const auto [rootEnd, fileAt] = std::mismatch(realRoot.begin(), realRoot.end(), realFile.begin(), realFile.end());
    // Whether it is a regular file the opening tells (a 404 as well).
    if (rootEnd != realRoot.end()) return std::nullopt;
    // Nor through a link that leads into a dot folder.
    for (auto part = fileAt; part != realFile.end(); ++part) {
        if (part->native().starts_with('.')) return std::nullopt;
    }
    return realFile;
}

// The regular file below `root` at the safe `relative`, opened, or null.
// Most requests name a path without links: one openat2 that refuses any
// link and any step outside the folder opens it, where resolving both paths
// costs a readlink per segment. A path with a link on it takes the resolving
// way, which follows links that stay inside the folder and out of dot folders.
std::shared_ptr<web::FileBody> OpenBelow(const std::filesystem::path& root, const std::filesystem::path& relative) {
    const int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return nullptr;
    open_how how{};
    // Not blocking: a FIFO in the folder must not hold the event thread.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    do {
        fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    const int failure = errno;
    ::close(folder);
    if (fd >= 0) return web::FileBody::Adopt(static_cast<int>(fd));
    // ELOOP: a link on the way; ENOSYS or EPERM: a kernel or sandbox without openat2.
    if (failure != ELOOP && failure != ENOSYS && failure != EPERM && failure != EXDEV) return nullptr;
    const auto resolved = ResolvedBelow(root, relative);
    return resolved ? web::FileBody::Open(*resolved) : nullptr;
}

const char* ContentType(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    if (extension == ".json") return "application/json";
    if (extension == ".txt") return "text/plain; charset=utf-8";
    if (extension == ".png") return "image/png";
    if (extension == ".html") return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// What the validators are made of: the file's size and modification time.
struct FileFacts {
    std::uint64_t size = 0;
    std::string etag;          // strong: changes with the size or the time to the nanosecond
    std::string lastModified;  // an HTTP date, to the second
    // A date tells versions apart only when the file did not change within
    // its second: a file younger than that has no strong date.
    bool dateIsStrong = false;
};

FileFacts FactsOf(const web::FileBody& file) {
    const std::timespec modified = file.Modified();
    FileFacts result;
    result.size = file.FileSize();
    char hex[64];
    std::snprintf(hex, sizeof hex, "\"%llx-%llx%09lx\"", static_cast<unsigned long long>(result.size),
                  static_cast<unsigned long long>(modified.tv_sec), static_cast<unsigned long>(modified.tv_nsec));
    result.etag = hex;
    std::tm utc{};
    gmtime_r(&modified.tv_sec, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    result.lastModified = date;
    result.dateIsStrong = std::time(nullptr) > modified.tv_sec + 1;
    return result;
}

// A position of a range: one or more digits and nothing else (no sign, no
// space); absent otherwise. A number past 64 bits is the largest one, which
// lies past the end of any file.
std::optional<std::uint64_t> Position(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

bool UnitIsBytes(std::string_view unit) {
    constexpr std::string_view kBytes = "bytes";
    return unit.size() == kBytes.size() && std::equal(unit.begin(), unit.end(), kBytes.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// The one range of "bytes=first-last", "bytes=first-" or "bytes=-suffix" as
// [first, last] of a file of `size` bytes; absent for a header this host
// answers with the whole file (malformed, or several ranges); {1, 0} for a
// range that is not satisfiable.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool Satisfiable() const { return first <= last; }
};

// Strict: "bytes" (in any case), "=", then "FIRST-", "FIRST-LAST" or
// "-SUFFIX" of digits only; anything else is no range this host answers.
std::optional<ByteRange> RangeOf(std::string_view header, std::uint64_t size) {
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !UnitIsBytes(header.substr(0, equals))) return std::nullopt;
    const std::string_view spec = header.substr(equals + 1);
    if (spec.find(',') != std::string_view::npos) return std::nullopt;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view firstText = spec.substr(0, dash);
    const std::string_view lastText = spec.substr(dash + 1);
    const auto first = Position(firstText);
    const auto last = Position(lastText);
    if ((!firstText.empty() && !first) || (!lastText.empty() && !last) || (!first && !last)) return std::nullopt;
    if (!first) {  // the last `*last` bytes
        if (*last == 0 || size == 0) return ByteRange{1, 0};
        return ByteRange{size - std::min(*last, size), size - 1};
    }
    if (last && *last < *first) return std::nullopt;
    if (*first >= size) return ByteRange{1, 0};
    return ByteRange{*first, std::min(last.value_or(size - 1), size - 1)};
}

bool ListMatches(std::string_view list, const std::string& etag) {
    // "If-None-Match": "*" or a comma-separated list; weak tags compare weakly.
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view tag = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
        while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == "*" || tag == etag) return true;
    }
    return false;
}

// The fault mode: a body that sends its first `after` bytes and then
// nothing more, as a server that stops half way (a crash, a cable pulled)
// looks to its client.
class StallingBody : public web::BodySource {
public:
    StallingBody(std::shared_ptr<web::BodySource> inner, std::uint64_t after, std::string path)
        : inner_(std::move(inner)), left_(after), after_(after), path_(std::move(path)) {}

    std::uint64_t Size() const override { return inner_->Size(); }
    Piece Next(std::span<char> room) override {
        if (left_ == 0) {
            platform::Log::Warning("server: fault: bundle answer stalled after " + std::to_string(after_) + " of " +
                                   std::to_string(Size()) + " bytes: " + path_);
            return Piece{Step::Stall, 0};
        }
        const auto piece = inner_->Next(room.first(static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), left_))));
        if (piece.step == Step::Bytes) left_ -= piece.size;
        return piece;
    }
    // What is left before the stall may go straight from the file; the stall
    // itself (and its line) comes from Next().
    std::optional<FileRegion> TakeFileRegion(std::uint64_t most) override {
        if (left_ == 0) return std::nullopt;
        auto region = inner_->TakeFileRegion(std::min(most, left_));
        if (region) left_ -= region->count;
        return region;
    }

private:
    std::shared_ptr<web::BodySource> inner_;
    std::uint64_t left_;
    const std::uint64_t after_;
    const std::string path_;
};

}  // namespace

void AnswerBundleFile(const web::Request& request, web::Response& response, const std::filesystem::path& file,
                      std::optional<std::uint64_t> stallAfter) {
    AnswerBundleFile(request, response, web::FileBody::Open(file), file, stallAfter);
}

void AnswerBundleFile(const web::Request& request, web::Response& response, std::shared_ptr<web::FileBody> body,
                      const std::filesystem::path& name, std::optional<std::uint64_t> stallAfter) {
    // The validators and the bytes both come from the file as opened here.
    if (!body) {
        response.status = 404;
        return response.set_content("not found", "text/plain");
    }
    const FileFacts facts = FactsOf(*body);
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("ETag", facts.etag);
    response.set_header("Last-Modified", facts.lastModified);

    if (request.has_header("If-None-Match") ? ListMatches(request.get_header_value("If-None-Match"), facts.etag)
                                            : request.get_header_value("If-Modified-Since") == facts.lastModified &&
                                                  request.has_header("If-Modified-Since")) {
        response.status = 304;
        return;
    }

    std::optional<ByteRange> range;
    if (request.has_header("Range")) {
        // A range guarded by a validator that no longer holds gets the whole
        // file: the client's bytes belong to another version of it.
        const std::string guard = request.get_header_value("If-Range");
        const bool guardHolds = !request.has_header("If-Range") || guard == facts.etag ||
                                (facts.dateIsStrong && !guard.starts_with("\"") && !guard.starts_with("W/") &&
                                 guard == facts.lastModified);
        if (guardHolds) range = RangeOf(request.get_header_value("Range"), facts.size);
    }
    if (range && !range->Satisfiable()) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(facts.size));
        return;
    }
    const std::uint64_t first = range ? range->first : 0;
    const std::uint64_t count = range ? range->last - range->first + 1 : facts.size;
    body->Select(first, count);
    if (range) {
        response.status = 206;
        const std::string part = std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                 std::to_string(facts.size);
        response.set_header("Content-Range", "bytes " + part);
        // Which part a client continued is worth a line: a resumed download shows here.
        platform::Log::Info("server: bundle range " + part + ": " + request.path);
    }
    std::shared_ptr<web::BodySource> source = body;
    if (stallAfter && count > *stallAfter) source = std::make_shared<StallingBody>(body, *stallAfter, request.path);
    response.set_content_source(std::move(source), ContentType(name));
}

void AddBundleRoutes(web::Server& http, std::filesystem::path directory, std::optional<std::uint64_t> stallAfter) {
    // A few calls on the file system and no database: the event thread
    // answers it itself, and (on plain TCP) sends the file with sendfile.
    http.GetOnEventThread(R"(/bundles/(.*))", [root = std::move(directory), stallAfter](const web::Request& request,
                                                                           web::Response& response) {
        const std::string_view path = request.path;
        std::string_view relative = path.substr(std::min(kPrefix.size(), path.size()));
        // A list host URL given with a trailing "/" makes "/bundles//<identity>/...":
        // the join is not an empty folder name.
        if (relative.starts_with('/')) relative.remove_prefix(1);
        if (relative.find('\0') != std::string_view::npos) {
            response.status = 400;
            return response.set_content("bad path", "text/plain");
        }
        const auto file = SafeRelative(relative);
        if (!file) {
            response.status = 404;
            return response.set_content("not found", "text/plain");
        }
        AnswerBundleFile(request, response, OpenBelow(root, *file), *file, stallAfter);
    });
}

}  // namespace game_server
