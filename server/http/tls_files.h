#pragma once

#include <filesystem>

namespace game_server::web {

// The PEM files a server proves itself with over TLS: its certificate (with
// any intermediate certificates after it) and the certificate's private key.
struct TlsFiles {
    std::filesystem::path certificateChain;
    std::filesystem::path privateKey;
};

}  // namespace game_server::web
