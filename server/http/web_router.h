#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "server/http/web_message.h"

namespace game_server::web {

// What the server does with a whole request once it has it: the pre-routing
// handler, the mount points (GET and HEAD), the routes (regular expressions
// matched against the whole decoded path; HEAD takes the GET routes; those
// that run on the event thread are matched before the others), then
// the answer hook, the error handler for statuses from 400 and the logger. Set up before the
// server runs; read-only (and so shared by every handler thread) after.
class Router {
public:
    using Handler = std::function<void(const Request&, Response&)>;
    enum class HandlerResponse { Handled, Unhandled };
    using PreRoutingHandler = std::function<HandlerResponse(const Request&, Response&)>;
    using ExceptionHandler = std::function<void(const Request&, Response&, std::exception_ptr)>;
    using Logger = std::function<void(const Request&, const Response&)>;

    // With `onEventThread`, the route's handler does nothing but a few quick
    // calls on local files (no database, no peer): the server runs it on its
    // event thread, sparing the hand-over to a handler thread and back.
    void Add(std::string method, const std::string& pattern, Handler handler, bool onEventThread = false);
    void SetPreRouting(PreRoutingHandler handler) { preRouting_ = std::move(handler); }
    void SetExceptionHandler(ExceptionHandler handler) { exceptionHandler_ = std::move(handler); }
    void SetErrorHandler(Handler handler) { errorHandler_ = std::move(handler); }
    void SetLogger(Logger logger) { logger_ = std::move(logger); }
    // Sees every answer before the error handler and the logger (headers
    // that every answer of a path carries).
    void SetAnswerHook(Handler handler) { answerHook_ = std::move(handler); }
    // Files of `directory` under the path prefix `mount` ("/bundles");
    // false when the directory does not exist.
    bool Mount(const std::string& mount, const std::filesystem::path& directory);

    // The answer to `request`, which gets its route's matches. Never throws:
    // a handler's exception goes to the exception handler (else a bare 500).
    Response Answer(Request& request) const;
    // Whether Answer(request) is for the event thread: a GET (or HEAD) whose
    // path an event-thread route matches.
    bool AnswersOnEventThread(const Request& request) const;

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
        bool onEventThread = false;
    };
    struct MountPoint {
        std::string prefix;  // ends in "/"
        std::filesystem::path directory;
    };

    void Dispatch(Request& request, Response& response) const;
    bool ServeFile(const Request& request, Response& response) const;
    bool Fits(const Route& route, const Request& request) const;

    std::vector<Route> routes_;
    std::vector<MountPoint> mounts_;
    PreRoutingHandler preRouting_;
    ExceptionHandler exceptionHandler_;
    Handler errorHandler_;
    Logger logger_;
    Handler answerHook_;
};

}  // namespace game_server::web
