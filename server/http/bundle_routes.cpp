#include "server/http/bundle_routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace game_server {

namespace {

constexpr std::string_view kPrefix = "/bundles/";

// The file below `root` that `relative` names, or absent when the name is
// unsafe. `relative` is the decoded path, so every byte is checked here.
std::optional<std::filesystem::path> FileBelow(const std::filesystem::path& root, std::string_view relative) {
    if (relative.empty()) return std::nullopt;
    std::filesystem::path file = root;
    std::size_t from = 0;
    while (from <= relative.size()) {
        const auto slash = relative.find('/', from);
        const std::string_view segment =
            relative.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        for (const char c : segment) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
        }
        file /= std::string(segment);
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    // A link inside the directory must not lead out of it.
    std::error_code ec;
    const auto realRoot = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    const auto realFile = std::filesystem::canonical(file, ec);
    if (ec) return std::nullopt;
    const auto [rootEnd, fileAt] = std::mismatch(realRoot.begin(), realRoot.end(), realFile.begin(), realFile.end());
    if (rootEnd != realRoot.end() || !std::filesystem::is_regular_file(realFile, ec)) return std::nullopt;
    return realFile;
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

std::optional<FileFacts> FactsOf(const std::filesystem::path& file) {
    struct stat facts {};
    if (::stat(file.c_str(), &facts) != 0) return std::nullopt;
    FileFacts result;
    result.size = static_cast<std::uint64_t>(facts.st_size);
    char hex[64];
    std::snprintf(hex, sizeof hex, "\"%llx-%llx%09lx\"", static_cast<unsigned long long>(facts.st_size),
                  static_cast<unsigned long long>(facts.st_mtim.tv_sec), static_cast<unsigned long>(facts.st_mtim.tv_nsec));
    result.etag = hex;
    std::tm utc{};
    gmtime_r(&facts.st_mtim.tv_sec, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    result.lastModified = date;
    result.dateIsStrong = std::time(nullptr) > facts.st_mtim.tv_sec + 1;
    return result;
}

std::optional<std::uint64_t> Number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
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

std::optional<ByteRange> RangeOf(std::string_view header, std::uint64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit) || header.find(',') != std::string_view::npos) return std::nullopt;
    const std::string_view spec = header.substr(kUnit.size());
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = Number(spec.substr(0, dash));
    const auto last = Number(spec.substr(dash + 1));
    if (!first && !last) return std::nullopt;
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

std::optional<std::string> ReadPart(const std::filesystem::path& file, std::uint64_t first, std::uint64_t count) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(first));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    if (static_cast<std::uint64_t>(in.gcount()) != count) return std::nullopt;
    return bytes;
}

}  // namespace

void AnswerBundleFile(const web::Request& request, web::Response& response, const std::filesystem::path& file) {
    const auto facts = FactsOf(file);
    if (!facts) {
        response.status = 404;
        return response.set_content("not found", "text/plain");
    }
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("ETag", facts->etag);
    response.set_header("Last-Modified", facts->lastModified);

    if (request.has_header("If-None-Match") ? ListMatches(request.get_header_value("If-None-Match"), facts->etag)
                                            : request.get_header_value("If-Modified-Since") == facts->lastModified &&
                                                  request.has_header("If-Modified-Since")) {
        response.status = 304;
        return;
    }

    std::optional<ByteRange> range;
    if (request.has_header("Range")) {
        // A range guarded by a validator that no longer holds gets the whole
        // file: the client's bytes belong to another version of it.
        const std::string guard = request.get_header_value("If-Range");
        const bool guardHolds = !request.has_header("If-Range") || guard == facts->etag ||
                                (facts->dateIsStrong && !guard.starts_with("\"") && !guard.starts_with("W/") &&
                                 guard == facts->lastModified);
        if (guardHolds) range = RangeOf(request.get_header_value("Range"), facts->size);
    }
    if (range && !range->Satisfiable()) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(facts->size));
        return;
    }
    const std::uint64_t first = range ? range->first : 0;
    const std::uint64_t count = range ? range->last - range->first + 1 : facts->size;
    auto bytes = ReadPart(file, first, count);
    if (!bytes) {
        response.status = 404;
        return response.set_content("not found", "text/plain");
    }
    if (range) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                 std::to_string(range->last) + "/" + std::to_string(facts->size));
    }
    response.set_content(*bytes, ContentType(file));
}

void AddBundleRoutes(web::Server& http, std::filesystem::path directory) {
    http.Get(R"(/bundles/(.*))", [root = std::move(directory)](const web::Request& request, web::Response& response) {
        const std::string_view path = request.path;
        std::string_view relative = path.substr(std::min(kPrefix.size(), path.size()));
        // A list host URL given with a trailing "/" makes "/bundles//<identity>/...":
        // the join is not an empty folder name.
        if (relative.starts_with('/')) relative.remove_prefix(1);
        if (relative.find('\0') != std::string_view::npos) {
            response.status = 400;
            return response.set_content("bad path", "text/plain");
        }
        const auto file = FileBelow(root, relative);
        if (!file) {
            response.status = 404;
            return response.set_content("not found", "text/plain");
        }
        AnswerBundleFile(request, response, *file);
    });
}

}  // namespace game_server
