#include "server/http/bundle_routes.h"

#include <algorithm>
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

}  // namespace

void AddBundleRoutes(web::Server& http, std::filesystem::path directory) {
    http.Get(R"(/bundles/(.*))", [root = std::move(directory)](const web::Request& request, web::Response& response) {
        const std::string_view path = request.path;
        const std::string_view relative = path.substr(std::min(kPrefix.size(), path.size()));
        if (relative.find('\0') != std::string_view::npos) {
            response.status = 400;
            return response.set_content("bad path", "text/plain");
        }
        const auto file = FileBelow(root, relative);
        std::ifstream in;
        if (file) in.open(*file, std::ios::binary);
        if (!file || !in) {
            response.status = 404;
            return response.set_content("not found", "text/plain");
        }
        // One read of the whole file: bundles are megabytes, a character at a time is slow.
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(*file, sizeError);
        std::string content(sizeError ? 0 : static_cast<std::size_t>(size), '\0');
        if (sizeError || !in.read(content.data(), static_cast<std::streamsize>(content.size()))) {
            response.status = 500;
            return response.set_content("cannot read the file", "text/plain");
        }
        response.set_content(content, ContentType(*file));
    });
}

}  // namespace game_server
