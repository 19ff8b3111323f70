#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <memory>

namespace game_server::web::detail {

// One connection's byte stream, plain TCP or TLS over it, chosen when it is
// accepted; the connection engine reads and writes through it alike either
// way, so its deadlines, limits and framing checks hold for both.
class ConnectionStream {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using executor_type = Socket::executor_type;

    explicit ConnectionStream(Socket socket) : socket_(std::move(socket)) {}
    ConnectionStream(Socket socket, boost::asio::ssl::context& tls)
        : socket_(std::move(socket)), tls_(std::make_unique<boost::asio::ssl::stream<Socket&>>(socket_, tls)) {}
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    executor_type get_executor() { return socket_.get_executor(); }
    // The TCP socket beneath (address, options, closing).
    Socket& Tcp() { return socket_; }
    bool Tls() const { return tls_ != nullptr; }

    // TLS only: the server's side of the handshake.
    template <class Handler>
    void AsyncHandshake(Handler&& handler) {
        tls_->async_handshake(boost::asio::ssl::stream_base::server, std::forward<Handler>(handler));
    }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        if (tls_) tls_->async_read_some(buffers, std::forward<Handler>(handler));
        else socket_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (tls_) tls_->async_write_some(buffers, std::forward<Handler>(handler));
        else socket_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    Socket socket_;
    std::unique_ptr<boost::asio::ssl::stream<Socket&>> tls_;
};

}  // namespace game_server::web::detail
