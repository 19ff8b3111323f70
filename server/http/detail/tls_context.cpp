/*
 * Builds the OpenSSL server context from the certificate chain and key files and checks that the
 * two belong together. All of it happens in the constructor, so a TlsContext that exists has both
 * loaded, and a bad file shows up at construction rather than in a client's handshake.
 */
#include "server/http/detail/tls_context.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/ssl.hpp>

#include <stdexcept>
#include <string>

namespace game_server::web::detail {

namespace ssl = boost::asio::ssl;

TlsContext::TlsContext(const TlsFiles& files) : context_(std::make_unique<ssl::context>(ssl::context::tls_server)) {
    auto& c = *context_;
    // The tls_server method negotiates the version; these options take away those below TLS 1.2.
    c.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code error;
    c.use_certificate_chain_file(files.certificateChain.string(), error);
    if (error) {
        throw std::runtime_error("cannot use the certificate file " + files.certificateChain.string() + ": " +
                                 error.message());
    }
    c.use_private_key_file(files.privateKey.string(), ssl::context::pem, error);
    if (error) {
        throw std::runtime_error("cannot use the key file " + files.privateKey.string() + ": " + error.message());
    }
    // A key that is not the certificate's would fail every handshake later; say so now.
    if (SSL_CTX_check_private_key(c.native_handle()) != 1) {
        throw std::runtime_error("the key file " + files.privateKey.string() + " is not the key of " +
                                 files.certificateChain.string());
    }
}

// Defined here because the header only declares ssl::context, and unique_ptr needs the complete
// type to delete it.
TlsContext::~TlsContext() = default;

ssl::context& TlsContext::Native() { return *context_; }

}  // namespace game_server::web::detail
