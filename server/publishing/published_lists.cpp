/*
 * Keeps one announced version per list identity in the database and tells a caller which of its
 * lists have another version announced. Reads for answers go through a kept copy where there is
 * one, and publishing drops that copy. A separate check looks at a list and its bundles on disk
 * and describes the first problem it finds; Publish does not run it itself.
 */
#include "server/publishing/published_lists.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/bundles/bundle_publish_name.h"

namespace game_server {

namespace {

// "a:1,b:2" as {a:1, b:2}; an item without ":" names no version.
std::map<std::string, std::string, std::less<>> VersionItems(std::string_view text) {
    std::map<std::string, std::string, std::less<>> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // The last item has no comma: substr then took the whole rest, and the emptied text ends
        // the loop.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto colon = item.find(':');
        if (colon == std::string_view::npos) continue;
        // The first colon splits, and emplace keeps the first of duplicate identities:
        // "a:1,,b,a:2" gives only {a:1}.
        items.emplace(std::string(item.substr(0, colon)), std::string(item.substr(colon + 1)));
    }
    return items;
}

// A name the bundle host answers as one file beside the list: no folder, no
// dot name (those are not served), no control character.
bool IsPlainBundleFileName(std::string_view name) {
    // The leading dot test also rules out "." and "..", so with separators barred below the name
    // stays inside the list's own folder.
    if (name.empty() || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters, refusing UTF-8 names.
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

}  // namespace

// The loader captures this, so the object must stay at the address it was built at for as long as
// kept_ may call it.
PublishedLists::PublishedLists(Database& database, const platform::Clock& clock, double freshSeconds)
    : database_(database),
      kept_(std::make_unique<CachedState<std::vector<Publication>>>("the announced lists", clock, freshSeconds,
                                                                    [this] { return All(); })) {}

void PublishedLists::Publish(std::string_view identity, std::string_view version) {
    // Names without ':' or ',' keep the "identity:version,..." text of AnswerFor unambiguous.
    if (!platform::IsBundlePublishName(identity) || !platform::IsBundlePublishName(version)) {
        throw std::invalid_argument("a list identity and version are 1 to 128 letters, digits, '.', '_' or '-', "
                                    "starting with a letter or digit");
    }
    database_.Transaction([&](Connection& c) {
        c.Prepare("INSERT INTO published_lists (identity, version) VALUES (?, ?) "
                  "ON CONFLICT (identity) DO UPDATE SET version = excluded.version")
            .Bind(1, identity)
            .Bind(2, version)
            .Run();
    });
    // Comes after the transaction, so that a reload caused by it finds the new version rather than
    // the old row.
    if (kept_) kept_->Forget();
}

std::vector<PublishedLists::Publication> PublishedLists::All() {
    return database_.Transaction([](Connection& c) {
        auto query = c.Prepare("SELECT identity, version FROM published_lists ORDER BY identity");
        std::vector<Publication> all;
        while (query.Step()) all.push_back(Publication{query.Text(0), query.Text(1)});
        return all;
    });
}

// Without a request, lists everything announced; with one, only the identities it names at a
// different version. With a:2, b:1 and c:3 announced, "a:1,b:1" gets "a:2": b is current and c was
// not asked for. An empty request names nothing and gets no answer.
std::optional<std::string> PublishedLists::AnswerFor(const std::optional<std::string>& requested) {
    const auto announced = kept_ ? kept_->Get() : All();
    const auto used = VersionItems(requested.value_or(""));
    std::string answer;
    for (const auto& [identity, version] : announced) {
        if (requested) {
            const auto it = used.find(identity);
            // Versions are compared for equality, not order, so announcing an older version again
            // also reaches callers.
            if (it == used.end() || it->second == version) continue;
        }
        answer += (answer.empty() ? "" : ",") + identity + ":" + version;
    }
    if (answer.empty()) return std::nullopt;
    return answer;
}

// Returns empty text when the list can be published, otherwise the first problem met.
std::string PublishedListProblem(const std::filesystem::path& bundleDirectory, std::string_view identity,
                                 std::string_view version) {
    // Tested before the path is built from them, so neither name can add a folder to it.
    if (!platform::IsBundlePublishName(identity) || !platform::IsBundlePublishName(version))
        return "a list identity and version are 1 to 128 letters, digits, '.', '_' or '-', starting with a letter or digit";
    const auto file = bundleDirectory / std::string(identity) / std::string(platform::kBundleHostPlatformSegment) /
                      std::string(version) / (std::string(identity) + ".json");
    std::ifstream in(file, std::ios::binary);
    if (!in) return "no list file at " + file.string() + " (build it there first)";
    // With exceptions off, malformed text gives a discarded value, which fails the is_object test
    // below.
    const auto json = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    // Each contains must precede its lookup: operator[] on a const json object has no defined
    // result for a missing key.
    if (!json.is_object() || !json.contains("identity") || !json.contains("version") || !json["identity"].is_string() ||
        !json["version"].is_string() || !json.contains("assetBundles") || !json["assetBundles"].is_array())
        return "the list file " + file.string() + " is not a list";
    if (json["identity"] != identity || json["version"] != version)
        return "the list file " + file.string() + " names " + json["identity"].get<std::string>() + " " +
               json["version"].get<std::string>();
    // Devices fetch every bundle the list names from beside it: each must be
    // there, whole, before any device is sent to the list.
    for (const auto& entry : json["assetBundles"]) {
        if (!entry.is_object() || !entry.contains("bundleName") || !entry["bundleName"].is_string())
            return "the list file " + file.string() + " names a bundle without a bundleName";
        const std::string name = entry["bundleName"].get<std::string>();
        if (!IsPlainBundleFileName(name))
            return "the list file " + file.string() + " names the bundle \"" + name + "\", which is not a file name the host serves";
        const auto bundle = file.parent_path() / name;
        // With an error_code, a missing or unreachable file gives false instead of throwing.
        std::error_code error;
        if (!std::filesystem::is_regular_file(bundle, error))
            return "the list file " + file.string() + " names the bundle " + name + ", which is not at " + bundle.string();
        const auto size = std::filesystem::file_size(bundle, error);
        // The error is tested first because a failed file_size returns the largest value, which
        // casts to -1 and would match a listed size of -1. An entry without an integer size is
        // checked for presence only.
        if (entry.contains("size") && entry["size"].is_number_integer() &&
            (error || entry["size"].get<std::int64_t>() != static_cast<std::int64_t>(size)))
            return "the bundle " + bundle.string() + " is not the size the list says (" +
                   std::to_string(entry["size"].get<std::int64_t>()) + " bytes)";
    }
    return {};
}

}  // namespace game_server
