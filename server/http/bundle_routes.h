#pragma once

#include "server/http/web_file_body.h"
#include "server/http/web_server.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace game_server {

// The asset-bundle host: GET "/bundles/<path>" answers the regular file at
// <path> below `directory`. A path with a NUL or another control character,
// an empty segment or one that starts with "." ("." and "..", hidden files,
// the bundle tool's ".VERSION.building-PID" folder of a version not yet in
// place), or one that resolves (through links) outside the directory or into
// a dot folder is refused with 400 or 404: a decoded "%00" must not cut the
// name short and serve another file than the one asked for.
//
// Files are answered as a download host answers them: with "ETag" and
// "Last-Modified", 304 for "If-None-Match" (or "If-Modified-Since") that
// still holds, and one byte range ("Range: bytes=N-", "N-M" or "-N", digits
// only) answered 206 with "Content-Range", or 416 when it lies past the end;
// any other "Range" (malformed, several ranges) gets the whole file. A range guarded by
// "If-Range" with a validator that no longer holds gets the whole file (200),
// so a client never continues its bytes with those of a changed file.
//
// A file goes out in pieces read from the disk as the connection takes them,
// so an answer holds a bounded amount of memory whatever the file's size.
// `stallAfter` is a fault mode for tests: an answer longer than that many
// bytes sends that many and then nothing more, keeping its connection (until
// the answer's deadline), and the server logs
// "server: fault: bundle answer stalled after N of SIZE bytes: PATH".
void AddBundleRoutes(web::Server& http, std::filesystem::path directory,
                     std::optional<std::uint64_t> stallAfter = std::nullopt);

// The answer for one file of the host (validators, ranges), as above.
void AnswerBundleFile(const web::Request& request, web::Response& response, const std::filesystem::path& file,
                      std::optional<std::uint64_t> stallAfter = std::nullopt);
// The same for a file opened already (null: 404); `name` gives its content type.
void AnswerBundleFile(const web::Request& request, web::Response& response, std::shared_ptr<web::FileBody> body,
                      const std::filesystem::path& name, std::optional<std::uint64_t> stallAfter = std::nullopt);

}  // namespace game_server
