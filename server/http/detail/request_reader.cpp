/*
 * Turns the bytes of one connection into requests with a Beast parser fed from a bounded buffer.
 * The caller writes into Room, reports the count to Received and calls Parse, which answers Head
 * once per request, then Whole, or asks for More. Take hands the finished request over and drops
 * the parser, while the buffer keeps any bytes of the next request. After Refused the connection
 * is to be closed, as the parser is not brought back to a usable state.
 */
#include "server/http/detail/request_reader.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "server/http/detail/request_framing.h"

namespace game_server::web::detail {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

std::string Text(beast::string_view view) { return std::string(view.data(), view.size()); }

RequestReader::Progress Refusal(unsigned status, std::string fault = {}) {
    return RequestReader::Progress{RequestReader::Step::Refused, status, std::move(fault)};
}

}  // namespace

struct RequestReader::State {
    State(std::size_t head, std::size_t body) : headLimit(head), maxBody(body), buffer(head) {}

    const std::size_t headLimit;
    const std::size_t maxBody;
    // Bounded: whatever the parser has not taken yet (a head, a chunk's size
    // line, a trailer) must fit.
    beast::flat_buffer buffer;
    // A Beast parser serves one message, so each request gets a new one; empty between Take and
    // the next Start.
    std::optional<http::request_parser<http::string_body>> parser;
    // Makes Parse report Head once; without it each later call would stop at the head again and
    // not reach the body.
    bool headChecked = false;
    Headers headers;
};

RequestReader::RequestReader(std::size_t headLimit, std::size_t maxBody)
    : state_(std::make_unique<State>(headLimit, maxBody)) {}

RequestReader::~RequestReader() = default;

// The limits belong to the parser, so they are set anew on each one. The buffer is left alone,
// since it may already hold the start of this request.
void RequestReader::Start() {
    auto& s = *state_;
    s.parser.emplace();
    s.parser->header_limit(static_cast<std::uint32_t>(s.headLimit));
    s.parser->body_limit(s.maxBody);
    s.headChecked = false;
    s.headers.clear();
}

bool RequestReader::Buffered() const { return state_->buffer.size() > 0; }

std::span<char> RequestReader::Room() {
    auto& s = *state_;
    // Grows with what arrives, as an idle connection should cost little.
    const auto space = s.buffer.prepare(beast::read_size(s.buffer, s.headLimit));
    return std::span<char>(static_cast<char*>(space.data()), space.size());
}

void RequestReader::Received(std::size_t bytes) { state_->buffer.commit(bytes); }

// Both answers of More leave free space, the buffer being empty or below its maximum, so Room has
// somewhere to put the next bytes.
RequestReader::Progress RequestReader::Parse() {
    auto& s = *state_;
    if (!s.parser) Start();
    while (true) {
        // Checked before is_done, so a request without a body also gives Head first and Whole on
        // the next call.
        if (s.parser->is_header_done() && !s.headChecked) {
            s.headChecked = true;
            const auto& head = s.parser->get();
            std::vector<std::string_view> codings;
            std::vector<std::string_view> lengths;
            for (const auto& field : head) {
                const std::string_view value(field.value().data(), field.value().size());
                // Compared by field id, so the spelling's case does not matter, and repeated
                // fields are all collected. The views point into the parser's message and serve
                // only for the check below.
                if (field.name() == http::field::transfer_encoding) codings.push_back(value);
                if (field.name() == http::field::content_length) lengths.push_back(value);
            }
            if (!FramingIsPlain(head.version(), codings, lengths)) return Refusal(400);
            for (const auto& field : head) s.headers.emplace(Text(field.name_string()), Text(field.value()));
            return Progress{Step::Head, 0, {}};
        }
        if (s.parser->is_done()) return Progress{Step::Whole, 0, {}};
        if (s.buffer.size() == 0) return Progress{Step::More, 0, {}};
        beast::error_code error;
        std::size_t used = 0;
        try {
            used = s.parser->put(s.buffer.data(), error);
        } catch (const std::exception& e) {
            return Refusal(400, e.what());
        } catch (...) {
            return Refusal(400, "unknown error");
        }
        // Bytes the parser took must go, or the next put would read them twice. What it left stays
        // and is offered again together with the bytes that follow.
        s.buffer.consume(used);
        if (error == http::error::need_more) {
            // The buffer is full and the parser still cannot take a whole
            // part: a head, a chunk line or a trailer larger than a head may be.
            if (s.buffer.size() >= s.buffer.max_size()) return Refusal(431);
            return Progress{Step::More, 0, {}};
        }
        if (error == http::error::header_limit) return Refusal(431);
        if (error == http::error::body_limit) return Refusal(413);
        if (error) return Refusal(400);
    }
}

bool RequestReader::ExpectsContinue() const {
    const auto& s = *state_;
    // False once the request is complete, as there is then no body left for the client to hold
    // back.
    if (!s.parser || !s.parser->is_header_done() || s.parser->is_done()) return false;
    const auto& head = s.parser->get();
    const auto expect = head.find(http::field::expect);
    return expect != head.end() && beast::iequals(expect->value(), "100-continue");
}

ReceivedRequest RequestReader::Take() {
    auto& s = *state_;
    ReceivedRequest request;
    // The message owns its strings, so it outlives the parser reset below. With the parser gone,
    // the next Parse calls Start itself.
    auto message = s.parser->release();
    s.parser.reset();
    request.method = Text(message.method_string());
    request.target = Text(message.target());
    request.version = message.version();
    request.keepAlive = message.keep_alive();
    request.head = message.method() == http::verb::head;
    // These were copied when the head was checked, before the body was read, which is why trailer
    // fields are not among them.
    request.headers = std::move(s.headers);
    request.body = std::move(message.body());
    // A moved-from container has no specified content; clearing makes it surely empty.
    s.headers.clear();
    return request;
}

}  // namespace game_server::web::detail
