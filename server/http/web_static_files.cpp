/*
 * Finds the file on disk that a request path names, and the Content-Type that goes with a file's
 * extension. The path is built one segment at a time below the given directory, and only a regular
 * file is accepted at the end.
 */
#include "server/http/web_static_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace game_server::web {

std::optional<std::filesystem::path> FileBelow(const std::filesystem::path& directory, std::string_view relativePath) {
    // The explicit length keeps the NUL in the set; without it the text would end after the
    // backslash.
    if (relativePath.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return std::nullopt;
    std::filesystem::path file = directory;
    while (!relativePath.empty()) {
        const auto slash = relativePath.find('/');
        const std::string_view segment = relativePath.substr(0, slash);
        relativePath = slash == std::string_view::npos ? std::string_view() : relativePath.substr(slash + 1);
        // Refused even where the path would come back below the directory, as in "a/../b.txt".
        if (segment == "..") return std::nullopt;
        if (segment.empty() || segment == ".") continue;
        // A segment holds no slash; an absolute path here would make /= replace the directory.
        file /= std::string(segment);
    }
    std::error_code error;
    // An empty relative path reaches this as the directory itself. The error_code overloads return
    // false instead of throwing.
    if (std::filesystem::is_directory(file, error)) file /= "index.html";
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::string ContentTypeOf(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {".json", "application/json"},
        {".html", "text/html"},
        {".htm", "text/html"},
        {".txt", "text/plain"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ogg", "audio/ogg"},
        {".mp3", "audio/mpeg"},
    }};
    // Only the last extension counts: "a.min.JS" gives ".JS", then ".js" once lowered.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
        if (extension == known) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace game_server::web
