#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/version_hash.h"
#include "platform/platform_export.h"
#include "platform/storage/platform_paths.h"
#include "platform/worker/worker_pool.h"

namespace platform {

namespace detail {
struct CacheState;
}

// The bundle storage cache: downloaded bundles on disk, keyed by (download
// URL, version hash), in a directory of the platform's own (never inside a
// domain of the framework's file store).
//
// Bytes are reused across URLs: a bundle that a new list version names under
// a new URL, with the version hash, CRC and size of a bundle held under
// another URL, counts as cached, and opening it makes its entry from the held
// bytes (a hard link, or a copy where links fail), checked against the CRC,
// without network. Only entries whose CRC was checked when they came in (and
// so is in the index) serve as such a source. Linked entries share one file:
// their bytes count once toward the size limit, and a held entry whose bytes
// an entry of the current lists may need is protected like that entry.
//
// Layout of the directory:
//   index                  which entries exist, their size and last use
//   entries/<name>.bundle  whole, checked archives (name: a digest of the key)
//   partial/<name>.part    bytes of an interrupted download, kept for resuming
//   partial/<name>.meta    the validator the server gave for those bytes
//   incoming/              downloads that completed and wait for their check
//
// Kept bytes stay only while they can be resumed: a part without a validator
// is removed as soon as its download ends (and at start). Kept parts count
// toward the size limit and are evicted like entries, least recently used
// first. A part is dropped once it can no longer become the bundle that is
// wanted: when a download of its URL with another version hash starts, when
// the current lists name its URL with another version hash only, or when its
// bundle entered the cache whole.
//
// A bundle enters only after its CRC matched and it opened, by renaming it
// into entries/; the index (rewritten atomically) names it once its file is
// synced to the disk. So a crash, a kill or a power loss never leaves an
// entry that opens damaged: a file without an index line is removed at
// start, an index line without its file is dropped.
//
// The cache is ready once its index was read, which happens on the worker
// pool. All operations may be called from any thread.
class VELDER_PLATFORM_EXPORT BundleStorageCache {
public:
    struct Options {
        // Total size of the entries and kept parts above which the least
        // recently used bundles that are not open, and parts that no download
        // continues now, are evicted.
        std::uint64_t sizeLimitBytes = 1ull << 30;
        // Free bytes where the cache lives; the file system's figure when absent.
        std::function<std::optional<std::uint64_t>()> freeSpace;
    };

    BundleStorageCache(std::filesystem::path directory, WorkerPool& workers, Options options);
    BundleStorageCache(std::filesystem::path directory, WorkerPool& workers)
        : BundleStorageCache(std::move(directory), workers, Options{}) {}
    ~BundleStorageCache();
    BundleStorageCache(const BundleStorageCache&) = delete;
    BundleStorageCache& operator=(const BundleStorageCache&) = delete;

    // Where the cache lives on a device: in the platform's own directory.
    static std::filesystem::path DirectoryUnder(const PlatformPaths& paths) { return paths.platformOwn / "bundles"; }

    bool IsReady() const;
    // Blocks until ready (start-up code and tests).
    void WaitUntilReady() const;

    bool IsCached(const std::string& url, const VersionHash& hash) const;
    // Removes every entry and every kept partial download; open bundles stay
    // readable until unloaded. False when something could not be removed.
    bool ClearAll();

    // The (URL, version hash) pairs the current lists name: evicted only when
    // nothing else is left to evict. Kept parts of a URL the lists name with
    // other version hashes only are dropped.
    // With the CRC and size the list gives, a key is also cached when another
    // URL holds a bundle of the same version hash, CRC and size.
    struct Key {
        std::string url;
        VersionHash hash;
        std::optional<std::uint32_t> crc = std::nullopt;
        std::optional<std::uint64_t> size = std::nullopt;
    };
    void SetProtected(std::vector<Key> keys);

    // Free bytes where the cache lives, through the seam of the options.
    std::uint64_t FreeSpace() const;
    // Whether bundles of these sizes fit in the free space, together
    // (negative sizes count as 0; a total past 64 bits does not fit).
    bool Fits(std::span<const std::int64_t> sizes) const;
    // Entries and kept parts.
    std::uint64_t TotalSize() const;
    std::uint64_t SizeLimit() const;
    std::size_t EntryCount() const;

    // --- for the bundle download request ---

    // Opens a cached bundle; an entry that no longer opens is removed and
    // reported as a failure (so the next load downloads it again).
    AssetBundle::OpenResult OpenCached(const std::string& url, const VersionHash& hash);
    // Opens the checked download `file` and moves it into the cache as the
    // entry of (url, hash), then evicts what exceeds the size limit. A file
    // that does not open is removed and reported as a failure. `crc`, the
    // checked CRC of the file, lets other URLs reuse its bytes.
    AssetBundle::OpenResult Insert(const std::string& url, const VersionHash& hash, const std::filesystem::path& file,
                                   std::optional<std::uint32_t> crc = std::nullopt);

    // Whether (url, hash) has an entry of its own (IsCached also counts
    // bytes held under another URL).
    bool HoldsEntry(const std::string& url, const VersionHash& hash) const;
    // Whether another URL holds a bundle of this version hash and CRC (and
    // size, when given) whose bytes can become the entry of (url, hash).
    bool HoldsSameBytes(const std::string& url, const VersionHash& hash, std::uint32_t crc,
                        std::optional<std::uint64_t> size) const;
    // Makes the entry of (url, hash) from the bytes held under another URL:
    // a hard link (a copy where linking fails), whose CRC must be `crc`; then
    // opens it. Held bytes of another CRC are removed as damaged. A failure
    // leaves no entry for (url, hash): the caller downloads instead. Reads
    // the whole file: for workers.
    AssetBundle::OpenResult OpenFromSameBytes(const std::string& url, const VersionHash& hash, std::uint32_t crc,
                                              std::optional<std::uint64_t> size);

    // What the cache holds, entry by entry (a CRC only where it was checked
    // when the entry came in), in no particular order.
    struct HeldBundle {
        std::string url;
        VersionHash hash;
        std::optional<std::uint32_t> crc;
        std::uint64_t size = 0;
    };
    std::vector<HeldBundle> HeldBundles() const;

    // The entry of an older version of the bundle at `url` that the cache
    // holds: one whose URL differs from `url` only in the folder that holds
    // the bundle (the hosts' "<identity>/Android/<version>/<bundle>"), so the
    // same bundle of the same list. The most recently used one; absent when
    // there is none or `url` has no such folder.
    std::optional<Key> HeldOtherVersion(const std::string& url, const VersionHash& hash) const;
    // The file of the entry (url, hash), spared from eviction while `pin`
    // lives; absent when the cache does not hold it.
    struct PinnedEntry {
        std::filesystem::path file;
        std::shared_ptr<void> pin;
    };
    std::optional<PinnedEntry> PinEntry(const std::string& url, const VersionHash& hash);

    struct PartialPaths {
        std::filesystem::path part;      // the kept bytes
        std::filesystem::path meta;      // their validator
        std::filesystem::path incoming;  // where the completed download waits for its check
        bool resumable = true;           // false: another download of the pair holds the kept bytes
    };
    // The files of a download of (url, hash). While another download of the
    // same pair runs, the paths are ones of this download's own, not resumable.
    // Kept parts of the same URL with another version hash are dropped.
    // Release resumable ones with ReleasePartial once the download ended.
    PartialPaths ClaimPartial(const std::string& url, const VersionHash& hash);
    // The download that claimed the kept files of (url, hash) has ended with
    // them: a part with bytes and a validator stays (counted, and evicted
    // beyond the size limit); anything else there is removed. Then the claim
    // ends. Touches the disk: for workers (and tests).
    void ReleasePartial(const std::string& url, const VersionHash& hash);
    // ReleasePartial on the cache's workers.
    void ReleasePartialLater(const std::string& url, const VersionHash& hash);
    // Bytes held by kept parts, and how many there are (counted in TotalSize).
    std::uint64_t PartialBytes() const;
    std::size_t PartialCount() const;

    // The pool that reads the index and checks downloads.
    WorkerPool& Workers() const;

private:
    std::shared_ptr<detail::CacheState> state_;
};

}  // namespace platform
