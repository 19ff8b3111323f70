#pragma once

#include <filesystem>

namespace platform {

// Whom the HTTP facility trusts over TLS besides the system's certificate
// authorities. Verification of the peer and its host name stays on whatever
// is set here: this only adds who may vouch for a peer.
struct TlsTrust {
    // PEM file of certificate authorities a deployment trusts (its own CA,
    // say); empty: the system's only.
    std::filesystem::path caFile;
};

}  // namespace platform
