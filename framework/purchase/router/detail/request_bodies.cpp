#include "framework/purchase/router/detail/request_bodies.h"

#include <nlohmann/json.hpp>

namespace VelderFramework::detail {

namespace {

std::string Compact(const char* first, const std::string& a, const char* second, const std::string& b) {
    nlohmann::ordered_json json;
    json[first] = a;
    json[second] = b;
    // A text that is not UTF-8 cannot be sent as JSON text: such bytes
    // become U+FFFD rather than ending the request.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string ToJsonText(const Ticket& ticket) { return Compact("ticketId", ticket.ticketId, "data", ticket.data); }

std::string ToJsonText(const PurchaseFailed& failed) {
    return Compact("ticketId", failed.ticketId, "reason", failed.reason);
}

}  // namespace VelderFramework::detail
