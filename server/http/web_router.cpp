#include "server/http/web_router.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "server/http/web_static_files.h"

namespace game_server::web {

void Router::Add(std::string method, const std::string& pattern, Handler handler, bool onEventThread) {
    routes_.push_back(Route{std::move(method), std::regex(pattern), std::move(handler), onEventThread});
}

bool Router::Fits(const Route& route, const Request& request) const {
    return route.method == request.method || (request.method == "HEAD" && route.method == "GET");
}

bool Router::AnswersOnEventThread(const Request& request) const {
    if (request.method != "GET" && request.method != "HEAD") return false;
    for (const Route& route : routes_) {
        if (route.onEventThread && Fits(route, request) && std::regex_match(request.path, route.pattern)) return true;
    }
    return false;
}

bool Router::Mount(const std::string& mount, const std::filesystem::path& directory) {
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) return false;
    std::string prefix = mount;
    // The closing slash makes the prefix end at a whole segment: "/bundles/" does not match
    // "/bundles2/a".
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    mounts_.push_back(MountPoint{std::move(prefix), directory});
    return true;
}

Response Router::Answer(Request& request) const {
    Response response;
    try {
        Dispatch(request, response);
    } catch (...) {
        response = Response{};
        response.status = 500;
        if (exceptionHandler_) {
            try {
                exceptionHandler_(request, response, std::current_exception());
            } catch (...) {
                response = Response{};
                response.status = 500;
            }
        }
    }
    if (response.status == -1) response.status = 200;
    if (answerHook_) {
        try {
            answerHook_(request, response);
        } catch (...) {
        }
    }
    if (response.status >= 400 && errorHandler_) {
        try {
            errorHandler_(request, response);
        } catch (...) {
        }
    }
    if (logger_) {
        try {
            logger_(request, response);
        } catch (...) {
        }
    }
    return response;
}

void Router::Dispatch(Request& request, Response& response) const {
    if (preRouting_ && preRouting_(request, response) == HandlerResponse::Handled) return;
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (get && ServeFile(request, response)) return;
    // The event thread's routes first, so that whichever thread answers, the
    // same route does.
    for (const bool onEventThread : {true, false}) {
        for (const Route& route : routes_) {
            if (route.onEventThread != onEventThread || !Fits(route, request) ||
                !std::regex_match(request.path, request.matches, route.pattern)) {
                continue;
            }
            route.handler(request, response);
            return;
        }
    }
    response.status = 404;
}

bool Router::ServeFile(const Request& request, Response& response) const {
    for (const MountPoint& mount : mounts_) {
        if (request.path.compare(0, mount.prefix.size(), mount.prefix) != 0) continue;
        const auto file = FileBelow(mount.directory, std::string_view(request.path).substr(mount.prefix.size()));
        // A later mount with the same prefix, or a route, may still answer this path.
        if (!file) continue;
        std::ifstream in(*file, std::ios::binary);
        if (!in) continue;
        std::ostringstream content;
        content << in.rdbuf();
        response.status = 200;
        response.set_content(content.str(), ContentTypeOf(*file));
        return true;
    }
    return false;
}

}  // namespace game_server::web
