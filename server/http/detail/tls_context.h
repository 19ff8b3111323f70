#pragma once

#include <memory>

#include "server/http/tls_files.h"

namespace boost::asio::ssl {
class context;
}

namespace game_server::web::detail {

// A server's TLS settings, loaded once and shared by every connection:
// TLS 1.2 and later, with the given certificate chain and key.
class TlsContext {
public:
    // Throws std::runtime_error naming the file that could not be used and why.
    explicit TlsContext(const TlsFiles& files);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    boost::asio::ssl::context& Native();

private:
    std::unique_ptr<boost::asio::ssl::context> context_;
};

}  // namespace game_server::web::detail
