// The URL-cache operations of the framework object: the cache is made on
// first use over the framework's file store and HTTP client.
#include "framework/auth/settings/auth_settings.h"
#include "framework/core/velder/velder.h"
#include "framework/persistence/url_caching/detail/url_parts.h"
#include "platform/log/log.h"

namespace VelderFramework {

// Returns null when there is no framework instance, after telling onLoadFailed if one was given,
// so callers simply stop on null. The pointer is borrowed: _velderURLCache owns the cache, and
// later calls return the same one.
URLCache* Velder::urlCacheOrFail(const char* operation, const URLCache::LoadFailed& onLoadFailed) {
    Velder* self = instanceOrWarn(operation);
    if (!self) {
        if (onLoadFailed) onLoadFailed(AuthSettings::VELDER_HTTP_CODE_INTERNAL_UNAUTHORIZED, "Velder is null.");
        return nullptr;
    }
    if (!self->_velderURLCache) {
        self->_velderURLCache = std::make_unique<URLCache>(*self->_velderFilePersistence, self->services.http);
    }
    return self->_velderURLCache.get();
}

void Velder::Persist_URLCaching_Purge(const std::string& domain, const std::string& url) {
    URLCache* cache = urlCacheOrFail("Persist_URLCaching_Purge", nullptr);
    if (!cache) return;
    // The URL is parsed before anything is purged; an invalid one is logged and leaves the cache
    // untouched.
    const auto derived = detail::url_caching::DeriveUrlParts(url);
    if (!derived.parts) {
        platform::Log::Warning("Persist_URLCaching_Purge: invalid url: " + derived.error);
        return;
    }
    // The cache is asked for the derived urlWithoutHash, not for the text the caller passed.
    cache->PurgeCache(domain, derived.parts->urlWithoutHash);
}

void Velder::Persist_URLCaching_PurgeByDomain(const std::string& domain) {
    if (URLCache* cache = urlCacheOrFail("Persist_URLCaching_PurgeByDomain", nullptr)) cache->ClearCaching(domain);
}

}  // namespace VelderFramework
