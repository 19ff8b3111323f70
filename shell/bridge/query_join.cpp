/*
 * Builds the result in its own copy, leaving the caller's URL unchanged.
 */
#include "shell/bridge/query_join.h"

namespace mirlo {

std::string AppendQueryParameter(std::string url, std::string_view parameter) {
    url += url.find('?') != std::string::npos ? '&' : '?';
    url += parameter;
    return url;
}

}  // namespace mirlo
