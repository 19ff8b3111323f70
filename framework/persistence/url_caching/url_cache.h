#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "framework/framework_export.h"
#include "framework/persistence/files/file_persistence.h"
#include "framework/persistence/url_caching/detail/cached_object.h"
#include "framework/persistence/url_caching/url_and_hash.h"
#include "platform/http/http_client.h"
#include "platform/http/http_header_list.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

// Resources fetched once by URL and kept: as a file of the file store, and
// once converted by the caller's converter, as an object in memory.
//
// A URL's identity is its host, port (unless the scheme's default) and path;
// its query is the version. One folder per identity holds the file of the
// version last fetched; a request for another version downloads that one
// and then removes the older file. Folder and file names are keyed digests
// of those parts, so no URL text shows on storage.
//
// A file under its cache name is always whole: downloads land in a temporary
// file that is renamed only once complete, and temporaries that a crash or
// kill left behind are removed at the next load of that URL. Only a body
// whose end the transfer verified is cached (a Content-Length that was met,
// a chunked body with its last chunk, an HTTP/2 stream's end): a body that
// ends only with the connection (HTTP/1.0 style, no length) may be cut
// anywhere, so it is converted and handed to the caller but neither kept as
// a file nor in memory, and the next load fetches it again. Downloads are
// limited to 16 MiB (the file is read whole to be converted). Loads of one
// identity run one at a time; a second load waits for the first and then
// takes its object from memory.
//
// Loads are frame tasks for the main thread and report through exactly one of
// their callbacks, a failure with an HTTP status code (0 for no answer) and a
// reason. The cache outlives nothing it is given: the file store and the HTTP
// client must outlive every load in flight. Main thread only.
class VELDER_FRAMEWORK_EXPORT URLCache {
public:
    using Bytes = FilePersistence::Bytes;
    using RequestHeaders = platform::HttpHeaderList;
    // Bytes of the file to the object handed out; may throw, which fails the load.
    template <class T>
    using Converter = std::function<T(Bytes bytes)>;
    template <class T>
    using Loaded = std::function<void(const T& object)>;
    using LoadFailed = std::function<void(int code, const std::string& reason)>;

    // Separator inside file names, and the marker of a folder in cachingLock.
    static constexpr std::string_view CONST_VALUE = "_";

    URLCache(FilePersistence& fp, platform::HttpClient& http);
    URLCache(const URLCache&) = delete;
    URLCache& operator=(const URLCache&) = delete;

    // Loads `url` into `storePath` (a domain of the file store): from memory,
    // from the file, or downloaded with `requestHeader`'s fields.
    template <class T>
    platform::FrameTask LoadFromURLAs(std::string storePath, std::string url, Converter<T> bytesToTConverter,
                                      Loaded<T> onLoaded, LoadFailed onLoadFailed,
                                      std::optional<RequestHeaders> requestHeader = std::nullopt);
    // The same with the identity and version taken from `key` ("https://" is
    // put in front unless it starts so) and the bytes downloaded from `url`.
    template <class T>
    platform::FrameTask LoadFromURLAs(std::string storePath, std::string key, std::string url,
                                      Converter<T> bytesToTConverter, Loaded<T> onLoaded, LoadFailed onLoadFailed,
                                      std::optional<RequestHeaders> requestHeader = std::nullopt);
    // The load itself, with identity and version given.
    template <class T>
    platform::FrameTask Load(std::string url, std::string pathWithoutHash, std::string hash, std::string storePath,
                             Converter<T> bytesToTConverter, Loaded<T> onLoaded, LoadFailed onLoadFailed,
                             std::optional<RequestHeaders> requestHeader = std::nullopt);

    // Deletes one identity's folder and forgets its objects.
    void PurgeCache(const std::string& storePath, const std::string& urlWithoutHash);
    // Deletes the whole store path and forgets the objects of every store path.
    void ClearCaching(const std::string& storePath);

    // The folder and version names: HMAC-SHA-256 keyed with the store path,
    // standard Base64 with "/", "+" and "=" each replaced by "_".
    static UrlAndHash GenerateFolderAndFilePath(std::string_view urlWithoutHash, std::string_view hashSource,
                                                std::string_view storePath);

    // True while a load of the folder is in progress.
    bool IsCaching(const std::string& folderName) const;
    std::size_t CachedObjectCount() const;

    // What the cache and its loads in flight share (defined with the loads).
    struct State;

private:
    struct LoadJob {
        std::string url;
        std::string pathWithoutHash;
        std::string hash;
        std::string storePath;
        std::type_index type;
        detail::url_caching::ObjectConverter converter;
        detail::url_caching::ObjectReceiver onLoaded;
        LoadFailed onLoadFailed;
        std::optional<RequestHeaders> requestHeader;
    };
    template <class T>
    static LoadJob MakeJob(std::string url, std::string storePath, Converter<T> converter, Loaded<T> onLoaded,
                           LoadFailed onLoadFailed, std::optional<RequestHeaders> requestHeader);

    // Derives the identity and version from `identityUrl` in its first step, then loads.
    static platform::FrameTask LoadDerived(std::shared_ptr<State> state, std::string identityUrl, LoadJob job);
    static platform::FrameTask LoadObject(std::shared_ptr<State> state, LoadJob job);

    // Shared with the loads in flight, which may outlive the cache object.
    std::shared_ptr<State> state_;
};

template <class T>
URLCache::LoadJob URLCache::MakeJob(std::string url, std::string storePath, Converter<T> converter, Loaded<T> onLoaded,
                                    LoadFailed onLoadFailed, std::optional<RequestHeaders> requestHeader) {
    return LoadJob{std::move(url),
                   {},
                   {},
                   std::move(storePath),
                   typeid(T),
                   detail::url_caching::ConverterFor<T>(std::move(converter)),
                   detail::url_caching::ReceiverFor<T>(std::move(onLoaded)),
                   std::move(onLoadFailed),
                   std::move(requestHeader)};
}

template <class T>
platform::FrameTask URLCache::LoadFromURLAs(std::string storePath, std::string url, Converter<T> bytesToTConverter,
                                            Loaded<T> onLoaded, LoadFailed onLoadFailed,
                                            std::optional<RequestHeaders> requestHeader) {
    std::string identity = url;
    return LoadDerived(state_, std::move(identity),
                       MakeJob<T>(std::move(url), std::move(storePath), std::move(bytesToTConverter),
                                  std::move(onLoaded), std::move(onLoadFailed), std::move(requestHeader)));
}

template <class T>
platform::FrameTask URLCache::LoadFromURLAs(std::string storePath, std::string key, std::string url,
                                            Converter<T> bytesToTConverter, Loaded<T> onLoaded,
                                            LoadFailed onLoadFailed, std::optional<RequestHeaders> requestHeader) {
    if (!key.starts_with("https://")) key = "https://" + key;
    return LoadDerived(state_, std::move(key),
                       MakeJob<T>(std::move(url), std::move(storePath), std::move(bytesToTConverter),
                                  std::move(onLoaded), std::move(onLoadFailed), std::move(requestHeader)));
}

template <class T>
platform::FrameTask URLCache::Load(std::string url, std::string pathWithoutHash, std::string hash,
                                   std::string storePath, Converter<T> bytesToTConverter, Loaded<T> onLoaded,
                                   LoadFailed onLoadFailed, std::optional<RequestHeaders> requestHeader) {
    LoadJob job = MakeJob<T>(std::move(url), std::move(storePath), std::move(bytesToTConverter), std::move(onLoaded),
                             std::move(onLoadFailed), std::move(requestHeader));
    job.pathWithoutHash = std::move(pathWithoutHash);
    job.hash = std::move(hash);
    return LoadObject(state_, std::move(job));
}

}  // namespace VelderFramework
