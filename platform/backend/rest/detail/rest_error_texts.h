#pragma once

#include <string_view>

namespace platform::detail {

// The REST client's error texts. Where the in-memory backend has the same
// situation, the text is the in-memory one, so callers see one wording.
namespace rest_error_texts {

inline constexpr std::string_view kBadLogIn = "invalid mail address or password";
inline constexpr std::string_view kInvalidMail = "invalid mail address";
inline constexpr std::string_view kMailRegistered = "mail address already registered";
inline constexpr std::string_view kNoUserWithMail = "no user with this mail address";
inline constexpr std::string_view kNotLoggedIn = "no user is logged in";

inline constexpr std::string_view kUnreachable = "backend not reachable: ";
inline constexpr std::string_view kTimedOut = "backend did not answer in time";
inline constexpr std::string_view kMalformed = "backend answer is malformed";
inline constexpr std::string_view kHttpStatus = "backend answered HTTP ";

}  // namespace rest_error_texts

}  // namespace platform::detail
