#include "platform/bundles/bundle_storage_cache.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/detail/cache_index.h"
#include "platform/log/log.h"
#include "platform/storage/atomic_file.h"

namespace platform {
namespace detail {

struct CacheState : std::enable_shared_from_this<CacheState> {
    struct Entry {
        CacheIndexEntry data;
        // Open bundles of this entry; each entry its own counter, so a pin of
        // a removed entry never counts for a successor of the same name.
        std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
        // On the disk for good (synced): only such entries go into the index,
        // so after a power loss the index names no file that may be torn.
        bool durable = true;
        // The file's inode: entries made from the same bytes share one, and
        // their bytes count once. 0 when unknown (counted on its own).
        std::uint64_t inode = 0;
    };

    // What makes bytes reusable under another URL.
    struct Content {
        VersionHash hash;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        friend auto operator<=>(const Content&, const Content&) = default;
    };

    std::filesystem::path directory;
    BundleStorageCache::Options options;
    WorkerPool* workers = nullptr;

    mutable std::mutex mutex;
    mutable std::condition_variable readyChanged;
    bool ready = false;
    int pendingSyncs = 0;  // entries on their way to the disk; the cache's end waits for them
    std::map<std::string, Entry> entries;
    // Kept parts that can be resumed (bytes and a validator), by the name of
    // the entry they are to become. The URL is empty for a part a crash kept
    // before its first index line.
    std::map<std::string, CacheIndexEntry> partials;
    std::set<std::string> protectedNames;
    // The content the current lists give for their keys (by entry name), and
    // the set of it: held bytes of such content are protected too.
    std::map<std::string, Content> listed;
    std::set<Content> protectedContents;
    std::set<std::string> claimed;
    std::uint64_t nextUse = 1;

    std::filesystem::path IndexPath() const { return directory / "index"; }
    std::filesystem::path EntryPath(const std::string& name) const { return directory / "entries" / (name + ".bundle"); }
    std::filesystem::path PartialDir() const { return directory / "partial"; }
    std::filesystem::path PartPath(const std::string& name) const { return PartialDir() / (name + ".part"); }
    std::filesystem::path MetaPath(const std::string& name) const { return PartialDir() / (name + ".meta"); }
    std::filesystem::path IncomingDir() const { return directory / "incoming"; }

    void LoadIndex();
    // Takes stock of the kept parts at start: only resumable ones stay.
    void LoadPartialsLocked(const CacheIndex& indexed);
    // Writes the index as the entries stand now. The disk work happens
    // outside `mutex`, so a slow disk never holds up IsCached on the main
    // thread; a later snapshot always wins over an earlier one.
    bool FlushIndex();
    std::mutex writeMutex;
    std::uint64_t snapshots = 0;  // under mutex
    std::uint64_t written = 0;    // under writeMutex
    // Entries waiting for their sync, taken by one worker job at a time: a
    // slow disk then holds up one worker, never the pool's checks and sends,
    // and the index is written once for every entry synced together.
    std::vector<std::pair<std::string, std::shared_ptr<std::atomic<int>>>> unsynced;  // under mutex
    bool syncing = false;                                                            // under mutex
    void SyncPending();
    void RemoveEntryLocked(const std::string& name);
    void RemovePartialLocked(const std::string& name);
    void EvictLocked(const std::string& keep);
    // Forgets the kept parts of `names` now and removes their files on a
    // worker, unless a download claimed them again in between.
    void DropPartialsLocked(const std::vector<std::string>& names);
    void ReleasePartial(const std::string& url, const VersionHash& hash);
    std::shared_ptr<void> PinLocked(const std::string& name);
    // An entry other than `name` whose checked bytes are of that content (the
    // size too when given); null when none.
    const std::string* SameBytesLocked(const std::string& name, const VersionHash& hash, std::uint32_t crc,
                                       std::optional<std::uint64_t> size) const {
        for (const auto& [other, entry] : entries) {
            if (other == name || !entry.data.crc || *entry.data.crc != crc || entry.data.hash != hash) continue;
            if (size && entry.data.size != *size) continue;
            return &other;
        }
        return nullptr;
    }
    bool IsCachedLocked(const std::string& name) const {
        if (entries.contains(name)) return true;
        const auto it = listed.find(name);
        return it != listed.end() && SameBytesLocked(name, it->second.hash, it->second.crc, it->second.size);
    }
    bool IsProtectedLocked(const std::string& name, const Entry& entry) const {
        return protectedNames.contains(name) ||
               (entry.data.crc && protectedContents.contains(Content{entry.data.hash, *entry.data.crc, entry.data.size}));
    }
    std::uint64_t PartialBytesLocked() const {
        std::uint64_t total = 0;
        for (const auto& [name, partial] : partials) total += partial.size;
        return total;
    }
    std::uint64_t TotalLocked() const {
        std::uint64_t total = PartialBytesLocked();
        std::set<std::uint64_t> counted;
        for (const auto& [name, entry] : entries)
            if (entry.inode == 0 || counted.insert(entry.inode).second) total += entry.data.size;
        return total;
    }
};

void RemoveFileQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

std::uint64_t InodeOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

void CacheState::LoadIndex() {
    std::error_code ec;
    std::filesystem::create_directories(directory / "entries", ec);
    std::filesystem::create_directories(PartialDir(), ec);
    // Completed downloads that were never checked: a crash came in between.
    std::filesystem::remove_all(IncomingDir(), ec);
    std::filesystem::create_directories(IncomingDir(), ec);

    CacheIndex index;
    CacheIndex indexedPartials;
    if (const auto bytes = ReadWholeFile(IndexPath())) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (auto parsed = ParseCacheIndex(text)) {
            index = std::move(*parsed);
            indexedPartials = ParseCachePartials(text);
        } else {
            Log::Warning("bundle storage cache: unreadable index, starting empty");
        }
    }
    {
        std::lock_guard lock(mutex);
        for (auto& [name, data] : index) {
            const auto size = std::filesystem::file_size(EntryPath(name), ec);
            if (ec || size != data.size) continue;  // the entry's file is gone or not the one indexed
            nextUse = std::max(nextUse, data.lastUse + 1);
            Entry& entry = entries.emplace(name, Entry{std::move(data)}).first->second;
            entry.inode = InodeOf(EntryPath(name));
        }
        // Entry files the index does not name were renamed in just before a crash.
        for (const auto& file : std::filesystem::directory_iterator(directory / "entries", ec)) {
            const std::string stem = file.path().stem().string();
            if (file.path().extension() != ".bundle" || !entries.contains(stem))
                std::filesystem::remove_all(file.path(), ec);
        }
        LoadPartialsLocked(indexedPartials);
    }
    FlushIndex();
    std::lock_guard lock(mutex);
    ready = true;
    readyChanged.notify_all();
}

void CacheState::LoadPartialsLocked(const CacheIndex& indexed) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& file : std::filesystem::directory_iterator(PartialDir(), ec)) files.push_back(file.path());
    for (const auto& file : files) {
        const std::string stem = file.stem().string();
        const std::string extension = file.extension().string();
        const bool isPart = extension == ".part" && !stem.empty() && stem[0] != '.';
        if (!isPart) {
            // A validator whose part is gone, a temporary of a validator
            // replaced when the process ended, or a stranger.
            if (extension != ".meta" || stem.empty() || stem[0] == '.' || !std::filesystem::exists(PartPath(stem), ec))
                std::filesystem::remove_all(file, ec);
            continue;
        }
        const auto size = std::filesystem::file_size(file, ec);
        const auto metaSize = ec ? 0 : std::filesystem::file_size(MetaPath(stem), ec);
        if (ec || size == 0 || metaSize == 0 || entries.contains(stem)) {
            // Not resumable, or its bundle is whole in the cache already.
            RemoveFileQuietly(file);
            RemoveFileQuietly(MetaPath(stem));
            continue;
        }
        CacheIndexEntry partial;
        if (const auto it = indexed.find(stem); it != indexed.end()) partial = it->second;
        partial.size = size;  // bytes may have come after the index line
        nextUse = std::max(nextUse, partial.lastUse + 1);
        partials[stem] = std::move(partial);
    }
}

bool CacheState::FlushIndex() {
    std::string text;
    std::uint64_t snapshot;
    {
        std::lock_guard lock(mutex);
        CacheIndex index;
        for (const auto& [name, entry] : entries)
            if (entry.durable) index.emplace(name, entry.data);
        CacheIndex known;
        for (const auto& [name, partial] : partials)
            if (!partial.url.empty()) known.emplace(name, partial);
        text = SerializeCacheIndex(index, known);
        snapshot = ++snapshots;
    }
    std::lock_guard lock(writeMutex);
    if (snapshot < written) return true;  // a newer state is on the disk already
    written = snapshot;
    return WriteFileAtomically(IndexPath(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void CacheState::SyncPending() {
    while (true) {
        std::vector<std::pair<std::string, std::shared_ptr<std::atomic<int>>>> batch;
        {
            std::lock_guard lock(mutex);
            if (unsynced.empty()) {
                syncing = false;
                return;
            }
            batch.swap(unsynced);
        }
        for (const auto& [name, opens] : batch) {
            if (const int fd = ::open(EntryPath(name).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
        bool anyPresent = false;
        {
            std::lock_guard lock(mutex);
            for (const auto& [name, opens] : batch) {
                const auto it = entries.find(name);
                // Not evicted or replaced meanwhile.
                if (it != entries.end() && it->second.opens == opens) {
                    it->second.durable = true;
                    anyPresent = true;
                }
            }
        }
        if (anyPresent && !FlushIndex()) Log::Warning("bundle storage cache: cannot write the index");
        std::lock_guard lock(mutex);
        pendingSyncs -= static_cast<int>(batch.size());
        readyChanged.notify_all();
    }
}

void CacheState::RemoveEntryLocked(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(EntryPath(name), ec);
    entries.erase(name);
}

void CacheState::RemovePartialLocked(const std::string& name) {
    RemoveFileQuietly(PartPath(name));
    RemoveFileQuietly(MetaPath(name));
    partials.erase(name);
}

void CacheState::EvictLocked(const std::string& keep) {
    while (TotalLocked() > options.sizeLimitBytes) {
        // Least recently used first, entries and kept parts alike; what the
        // lists name only when nothing else is left.
        struct Victim {
            std::string name;
            bool partial = false;
            bool isProtected = true;
            std::uint64_t lastUse = 0;
            std::uint64_t size = 0;
        };
        std::optional<Victim> victim;
        const auto consider = [&](const std::string& name, bool partial, bool isProtected, std::uint64_t lastUse,
                                  std::uint64_t size) {
            if (!victim || (victim->isProtected && !isProtected) ||
                (isProtected == victim->isProtected && lastUse < victim->lastUse))
                victim = Victim{name, partial, isProtected, lastUse, size};
        };
        for (const auto& [name, entry] : entries) {
            if (name == keep || entry.opens->load() > 0) continue;
            // Bytes an entry of the lists may be made from are protected like that entry.
            consider(name, false, IsProtectedLocked(name, entry), entry.data.lastUse, entry.data.size);
        }
        for (const auto& [name, partial] : partials) {
            if (claimed.contains(name)) continue;  // a download is adding to it
            consider(name, true, protectedNames.contains(name), partial.lastUse, partial.size);
        }
        if (!victim) break;  // everything left is open, being downloaded or just came in
        // Removing one of several links frees nothing yet; the total is counted again.
        if (victim->partial) RemovePartialLocked(victim->name);
        else RemoveEntryLocked(victim->name);
    }
}

void CacheState::DropPartialsLocked(const std::vector<std::string>& names) {
    if (names.empty()) return;
    for (const auto& name : names) partials.erase(name);
    workers->Post([state = shared_from_this(), names] {
        {
            std::lock_guard lock(state->mutex);
            for (const auto& name : names) {
                // Claimed or kept again since: those bytes are another download's now.
                if (state->claimed.contains(name) || state->partials.contains(name)) continue;
                RemoveFileQuietly(state->PartPath(name));
                RemoveFileQuietly(state->MetaPath(name));
            }
        }
        state->FlushIndex();
    });
}

std::shared_ptr<void> CacheState::PinLocked(const std::string& name) {
    // No lock in the release: a pin may go while the cache's mutex is held.
    std::shared_ptr<std::atomic<int>> opens = entries.at(name).opens;
    ++*opens;
    return std::shared_ptr<void>(nullptr, [opens](void*) { --*opens; });
}

void CacheState::ReleasePartial(const std::string& url, const VersionHash& hash) {
    const std::string name = CacheEntryName(url, hash);
    bool indexChanged = false;
    {
        std::lock_guard lock(mutex);
        claimed.erase(name);
        std::error_code ec;
        const auto size = std::filesystem::file_size(PartPath(name), ec);
        const auto metaSize = ec ? 0 : std::filesystem::file_size(MetaPath(name), ec);
        if (ec || size == 0 || metaSize == 0 || entries.contains(name)) {
            // Nothing to resume: no bytes, no validator to guard them, or the bundle is whole already.
            indexChanged = partials.contains(name);
            RemovePartialLocked(name);
        } else {
            partials[name] = CacheIndexEntry{url, hash, size, nextUse++, std::nullopt};
            EvictLocked(std::string());
            indexChanged = true;
        }
    }
    if (indexChanged && !FlushIndex()) Log::Warning("bundle storage cache: cannot write the index");
}

}  // namespace detail

BundleStorageCache::BundleStorageCache(std::filesystem::path directory, WorkerPool& workers, Options options)
    : state_(std::make_shared<detail::CacheState>()) {
    state_->directory = std::move(directory);
    state_->options = std::move(options);
    state_->workers = &workers;
    workers.Post([state = state_] { state->LoadIndex(); });
}

BundleStorageCache::~BundleStorageCache() {
    std::unique_lock lock(state_->mutex);
    state_->readyChanged.wait(lock, [&] { return state_->ready && state_->pendingSyncs == 0; });
}

bool BundleStorageCache::IsReady() const {
    std::lock_guard lock(state_->mutex);
    return state_->ready;
}

void BundleStorageCache::WaitUntilReady() const {
    std::unique_lock lock(state_->mutex);
    state_->readyChanged.wait(lock, [&] { return state_->ready; });
}

bool BundleStorageCache::IsCached(const std::string& url, const VersionHash& hash) const {
    std::lock_guard lock(state_->mutex);
    return state_->ready && state_->IsCachedLocked(detail::CacheEntryName(url, hash));
}

bool BundleStorageCache::HoldsEntry(const std::string& url, const VersionHash& hash) const {
    std::lock_guard lock(state_->mutex);
    return state_->ready && state_->entries.contains(detail::CacheEntryName(url, hash));
}

bool BundleStorageCache::HoldsSameBytes(const std::string& url, const VersionHash& hash, std::uint32_t crc,
                                        std::optional<std::uint64_t> size) const {
    std::lock_guard lock(state_->mutex);
    return state_->ready && state_->SameBytesLocked(detail::CacheEntryName(url, hash), hash, crc, size);
}

std::vector<BundleStorageCache::HeldBundle> BundleStorageCache::HeldBundles() const {
    std::vector<HeldBundle> held;
    std::lock_guard lock(state_->mutex);
    for (const auto& [name, entry] : state_->entries)
        held.push_back(HeldBundle{entry.data.url, entry.data.hash, entry.data.crc, entry.data.size});
    return held;
}

AssetBundle::OpenResult BundleStorageCache::OpenFromSameBytes(const std::string& url, const VersionHash& hash,
                                                              std::uint32_t crc, std::optional<std::uint64_t> size) {
    const std::string name = detail::CacheEntryName(url, hash);
    std::filesystem::path source;
    std::filesystem::path made;
    std::shared_ptr<void> pin;  // keeps the source from eviction while it is linked
    std::string sourceName;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->entries.contains(name)) {
            // Made meanwhile by another request of the same pair.
        } else if (const std::string* other = state_->SameBytesLocked(name, hash, crc, size)) {
            sourceName = *other;
            source = state_->EntryPath(sourceName);
            pin = state_->PinLocked(sourceName);
            made = state_->IncomingDir() / (name + "-" + std::to_string(state_->nextUse++) + ".bundle");
        } else {
            return AssetBundle::OpenFailure{"no held bundle has the same bytes"};
        }
    }
    if (made.empty()) return OpenCached(url, hash);
    std::error_code ec;
    std::filesystem::create_hard_link(source, made, ec);
    if (ec) {
        ec.clear();
        std::filesystem::copy_file(source, made, std::filesystem::copy_options::overwrite_existing, ec);
    }
    pin.reset();
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(made, ignored);
        return AssetBundle::OpenFailure{"cannot reuse the held bytes: " + ec.message()};
    }
    // The held bytes were checked when they came in; a disk may have damaged them since.
    const auto actual = BundleCrc::OfFile(made);
    if (!actual || *actual != crc) {
        std::filesystem::remove(made, ec);
        Log::Warning("bundle storage cache: removed a damaged entry whose bytes another URL would reuse");
        {
            std::lock_guard lock(state_->mutex);
            const auto it = state_->entries.find(sourceName);
            if (it != state_->entries.end() && it->second.data.crc == crc) state_->RemoveEntryLocked(sourceName);
        }
        state_->FlushIndex();
        return AssetBundle::OpenFailure{"the held bytes do not have the expected CRC"};
    }
    return Insert(url, hash, made, crc);
}

bool BundleStorageCache::ClearAll() {
    WaitUntilReady();
    std::error_code ec;
    bool ok = true;
    {
        std::lock_guard lock(state_->mutex);
        for (auto it = state_->entries.begin(); it != state_->entries.end();) {
            std::filesystem::remove(state_->EntryPath(it->first), ec);
            if (ec) ok = false;
            it = state_->entries.erase(it);
        }
        for (const auto& file : std::filesystem::directory_iterator(state_->PartialDir(), ec)) {
            // A download running now keeps its files; it ends in the cache or as a partial again.
            const std::string stem = file.path().stem().string();
            if (state_->claimed.contains(stem)) continue;
            state_->partials.erase(stem);
            // A temporary of a validator being replaced belongs to its download; the next start removes strays.
            if (!stem.empty() && stem[0] == '.') continue;
            std::filesystem::remove(file.path(), ec);
            if (ec) ok = false;
        }
    }
    return state_->FlushIndex() && ok;
}

void BundleStorageCache::SetProtected(std::vector<Key> keys) {
    std::set<std::string> names;
    std::set<std::string> urls;
    std::map<std::string, detail::CacheState::Content> listed;
    std::set<detail::CacheState::Content> contents;
    for (const auto& key : keys) {
        const std::string name = detail::CacheEntryName(key.url, key.hash);
        names.insert(name);
        urls.insert(key.url);
        if (key.crc && key.size) {
            const detail::CacheState::Content content{key.hash, *key.crc, *key.size};
            listed[name] = content;
            contents.insert(content);
        }
    }
    std::lock_guard lock(state_->mutex);
    // Kept bytes of a version the lists no longer want for their URL.
    std::vector<std::string> stale;
    for (const auto& [name, partial] : state_->partials)
        if (urls.contains(partial.url) && !names.contains(name) && !state_->claimed.contains(name)) stale.push_back(name);
    state_->DropPartialsLocked(stale);
    state_->protectedNames = std::move(names);
    state_->listed = std::move(listed);
    state_->protectedContents = std::move(contents);
}

std::uint64_t BundleStorageCache::FreeSpace() const {
    if (state_->options.freeSpace) {
        if (auto free = state_->options.freeSpace()) return *free;
    }
    std::error_code ec;
    const auto info = std::filesystem::space(state_->directory, ec);
    return ec ? 0 : info.available;
}

bool BundleStorageCache::Fits(std::span<const std::int64_t> sizes) const {
    std::uint64_t total = 0;
    for (const std::int64_t size : sizes) {
        if (size < 0) continue;
        // A total that 64 bits cannot hold fits nowhere.
        if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::uint64_t>::max() - total) return false;
        total += static_cast<std::uint64_t>(size);
    }
    return total <= FreeSpace();
}

std::uint64_t BundleStorageCache::TotalSize() const {
    std::lock_guard lock(state_->mutex);
    return state_->TotalLocked();
}

WorkerPool& BundleStorageCache::Workers() const { return *state_->workers; }

std::uint64_t BundleStorageCache::SizeLimit() const { return state_->options.sizeLimitBytes; }

std::size_t BundleStorageCache::EntryCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

std::uint64_t BundleStorageCache::PartialBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->PartialBytesLocked();
}

std::size_t BundleStorageCache::PartialCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->partials.size();
}

AssetBundle::OpenResult BundleStorageCache::OpenCached(const std::string& url, const VersionHash& hash) {
    const std::string name = detail::CacheEntryName(url, hash);
    AssetBundle::OpenResult opened;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->entries.find(name);
        if (it == state_->entries.end()) return AssetBundle::OpenFailure{"the bundle is not in the storage cache"};
        opened = AssetBundle::Open(state_->EntryPath(name), state_->workers, state_->PinLocked(name));
        if (auto* failure = std::get_if<AssetBundle::OpenFailure>(&opened)) {
            Log::Warning("bundle storage cache: removed a damaged entry of " + url + ": " + failure->reason);
            state_->RemoveEntryLocked(name);
            failure->reason = "the cached bundle was damaged and is removed: " + failure->reason;
        } else {
            it->second.data.lastUse = state_->nextUse++;
        }
    }
    state_->FlushIndex();
    return opened;
}

AssetBundle::OpenResult BundleStorageCache::Insert(const std::string& url, const VersionHash& hash,
                                                   const std::filesystem::path& file,
                                                   std::optional<std::uint32_t> crc) {
    std::error_code ec;
    if (url.find('\n') != std::string::npos) {
        std::filesystem::remove(file, ec);
        return AssetBundle::OpenFailure{"a bundle URL holds a line break"};
    }
    const std::string name = detail::CacheEntryName(url, hash);
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return AssetBundle::OpenFailure{"cannot read the downloaded bundle: " + ec.message()};
    AssetBundle::OpenResult opened;
    std::shared_ptr<std::atomic<int>> opens;
    bool indexChanged = false;
    bool startSync = false;
    {
        std::lock_guard lock(state_->mutex);
        // The file only counts as cached once it opened; it is in the index only
        // once it is synced. A crash before that leaves an entry file without an
        // index line, which the next start removes.
        std::filesystem::rename(file, state_->EntryPath(name), ec);
        if (ec) {
            std::filesystem::remove(file, ec);
            return AssetBundle::OpenFailure{"cannot move the bundle into the storage cache: " + ec.message()};
        }
        // The index changes only when a durable entry goes; the new one is
        // named there once it is synced.
        const auto replaced = state_->entries.find(name);
        indexChanged = replaced != state_->entries.end() && replaced->second.durable;
        state_->entries.erase(name);
        auto& entry = state_->entries[name];
        entry.data = detail::CacheIndexEntry{url, hash, size, state_->nextUse++, crc};
        entry.durable = false;
        entry.inode = detail::InodeOf(state_->EntryPath(name));
        opens = entry.opens;
        opened = AssetBundle::Open(state_->EntryPath(name), state_->workers, state_->PinLocked(name));
        if (std::holds_alternative<AssetBundle::OpenFailure>(opened)) {
            state_->RemoveEntryLocked(name);
            return opened;
        }
        // Kept bytes of this very bundle are of no use any more (its own
        // download's are released, and so removed, when that download ends).
        if (state_->partials.contains(name) && !state_->claimed.contains(name)) {
            state_->RemovePartialLocked(name);
            indexChanged = true;
        }
        const std::size_t before = state_->entries.size() + state_->partials.size();
        state_->EvictLocked(name);
        indexChanged = indexChanged || state_->entries.size() + state_->partials.size() < before;
        // Syncing a large bundle takes long: the request is done without waiting for it.
        ++state_->pendingSyncs;
        state_->unsynced.emplace_back(name, opens);
        startSync = !std::exchange(state_->syncing, true);
    }
    if (indexChanged && !state_->FlushIndex()) Log::Warning("bundle storage cache: cannot write the index");
    if (startSync) state_->workers->Post([state = state_] { state->SyncPending(); });
    return opened;
}

namespace {

// "<folder of the version>/", "<bundle>" around the version segment of a bundle URL.
struct VersionedUrl {
    std::string_view above;   // up to and with the "/" before the version folder
    std::string_view folder;  // the version folder
    std::string_view file;    // the bundle's name
};

std::optional<VersionedUrl> SplitVersionedUrl(std::string_view url) {
    if (url.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    const auto scheme = url.find("://");
    const std::size_t pathStart = scheme == std::string_view::npos ? 0 : url.find('/', scheme + 3);
    if (pathStart == std::string_view::npos) return std::nullopt;
    const auto last = url.rfind('/');
    if (last == std::string_view::npos || last <= pathStart || last + 1 == url.size()) return std::nullopt;
    const auto before = url.rfind('/', last - 1);
    if (before == std::string_view::npos || before < pathStart || before + 1 == last) return std::nullopt;
    return VersionedUrl{url.substr(0, before + 1), url.substr(before + 1, last - before - 1), url.substr(last + 1)};
}

}  // namespace

std::optional<BundleStorageCache::Key> BundleStorageCache::HeldOtherVersion(const std::string& url,
                                                                            const VersionHash& hash) const {
    const auto wanted = SplitVersionedUrl(url);
    if (!wanted) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (!state_->ready) return std::nullopt;
    std::optional<Key> best;
    std::uint64_t bestUse = 0;
    for (const auto& [name, entry] : state_->entries) {
        const auto held = SplitVersionedUrl(entry.data.url);
        if (!held || held->above != wanted->above || held->file != wanted->file || held->folder == wanted->folder ||
            entry.data.hash == hash)
            continue;
        if (!best || entry.data.lastUse > bestUse) {
            best = Key{entry.data.url, entry.data.hash};
            bestUse = entry.data.lastUse;
        }
    }
    return best;
}

std::optional<BundleStorageCache::PinnedEntry> BundleStorageCache::PinEntry(const std::string& url,
                                                                           const VersionHash& hash) {
    const std::string name = detail::CacheEntryName(url, hash);
    std::lock_guard lock(state_->mutex);
    if (!state_->entries.contains(name)) return std::nullopt;
    return PinnedEntry{state_->EntryPath(name), state_->PinLocked(name)};
}

BundleStorageCache::PartialPaths BundleStorageCache::ClaimPartial(const std::string& url, const VersionHash& hash) {
    const std::string name = detail::CacheEntryName(url, hash);
    std::lock_guard lock(state_->mutex);
    if (!state_->claimed.insert(name).second) {
        const std::string own = name + "-" + std::to_string(state_->nextUse++);
        return PartialPaths{{}, {}, state_->IncomingDir() / (own + ".bundle"), false};
    }
    // Another version of this URL is wanted now: bytes kept for an older one never become it.
    std::vector<std::string> stale;
    for (const auto& [other, partial] : state_->partials)
        if (other != name && partial.url == url && !state_->claimed.contains(other)) stale.push_back(other);
    state_->DropPartialsLocked(stale);
    if (const auto kept = state_->partials.find(name); kept != state_->partials.end()) {
        kept->second.url = url;
        kept->second.hash = hash;
        kept->second.lastUse = state_->nextUse++;
    }
    return PartialPaths{state_->PartPath(name), state_->MetaPath(name), state_->IncomingDir() / (name + ".bundle"),
                        true};
}

void BundleStorageCache::ReleasePartial(const std::string& url, const VersionHash& hash) {
    state_->ReleasePartial(url, hash);
}

void BundleStorageCache::ReleasePartialLater(const std::string& url, const VersionHash& hash) {
    // The job holds the cache's state, not the cache: it may run after both the request and the cache are gone.
    state_->workers->Post([state = state_, url, hash] { state->ReleasePartial(url, hash); });
}

}  // namespace platform
