#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "server/http/web_message.h"

namespace game_server::web::detail {

// A request as it came off the connection, before routing.
struct ReceivedRequest {
    std::string method;
    std::string target;
    unsigned version = 11;
    bool keepAlive = true;
    bool head = false;  // the method is HEAD
    Headers headers;    // the head's fields; a chunked body's trailer fields are dropped
    std::string body;
};

// One connection's bytes made into requests, one after the other: the head,
// then the body, each bounded as the bytes arrive. Everything the peer can
// make this reader hold is bounded by the buffer (the head's limit): a head,
// a chunk's size line and a chunked body's trailer must each fit in it, so
// no field can outgrow what the parser can keep (a field the parser cannot
// take would otherwise be thrown at the event loop). The body is bounded by
// `maxBody`. Nothing here throws; a fault the parser throws refuses the request.
// Bytes after a request stay for the next one (pipelining).
class RequestReader {
public:
    enum class Step {
        More,     // read more bytes into Room(), then call Received and Parse
        Head,     // the head is in and its framing is sound; Parse again for the body
        Whole,    // the request is in: Take it
        Refused,  // answer `status` and close the connection
    };
    struct Progress {
        Step step = Step::More;
        unsigned status = 0;  // with Refused: 400, 413 or 431
        std::string fault;    // with Refused, when the parser failed unexpectedly: its reason
    };

    RequestReader(std::size_t headLimit, std::size_t maxBody);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Begins the next request; bytes already in are kept.
    void Start();
    // Bytes of a next request already received.
    bool Buffered() const;
    // Where the next bytes from the peer go; never empty while Parse asks for More.
    std::span<char> Room();
    void Received(std::size_t bytes);
    Progress Parse();
    // After Head: whether the client waits for "100 Continue" before its body.
    bool ExpectsContinue() const;
    // After Whole: the request (the reader is then ready for Start).
    ReceivedRequest Take();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace game_server::web::detail
