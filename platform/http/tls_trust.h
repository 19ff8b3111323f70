#pragma once

#include <filesystem>
#include <string>

#include "platform/platform_export.h"

namespace platform {

// Whom the HTTP facility trusts over TLS besides the system's certificate
// authorities. Verification of the peer and its host name stays on whatever
// is set here: this only adds who may vouch for a peer.
struct VELDER_PLATFORM_EXPORT TlsTrust {
    // PEM file of certificate authorities a deployment trusts (its own CA,
    // say); empty: the system's only.
    std::filesystem::path caFile = {};
    // The public key a host must present besides a verified certificate:
    // "sha256//BASE64" (several joined by ";"), or a PEM or DER public key
    // file. Empty: no pin. It holds for requests to `pinnedOrigin` only
    // ("https://host:port", as the URL writes it); a mismatch fails the
    // request as a network failure.
    std::string pinnedOrigin = {};
    std::string pinnedPublicKey = {};

    // Whether `url` is on the pinned origin.
    bool Pins(const std::string& url) const {
        if (pinnedOrigin.empty() || pinnedPublicKey.empty() || url.rfind(pinnedOrigin, 0) != 0) return false;
        return url.size() == pinnedOrigin.size() || url[pinnedOrigin.size()] == '/' ||
               url[pinnedOrigin.size()] == '?' || url[pinnedOrigin.size()] == '#';
    }
};

}  // namespace platform
