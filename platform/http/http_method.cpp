/*
 * Maps a request method to a string literal, so the returned view stays valid for the program's
 * life.
 */
#include "platform/http/http_method.h"

namespace platform {

std::string_view ToString(HttpMethod method) {
    switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
    }
    // Reached only by a value outside the enumerators.
    return "GET";
}

}  // namespace platform
