#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "framework/connections/http/http_connection.h"
#include "tests/framework/connections/http/outcome_recorder.h"

namespace http_connection_testing {

enum class Form { Text, Bytes };

// The arguments every operation takes; `data` is ignored by those that send
// no body. Built by chaining: Call().At("/path").WithTimeout(5.0).
struct Call {
    std::string connectionId = "conn-1";
    VelderFramework::HTTPConnection::RequestHeaders requestHeader;
    std::string url;
    std::string data;
    double timeoutSec = 0.0;

    Call& WithId(std::string id) {
        connectionId = std::move(id);
        return *this;
    }
    Call& WithHeaders(VelderFramework::HTTPConnection::RequestHeaders headers) {
        requestHeader = std::move(headers);
        return *this;
    }
    Call& At(std::string target) {
        url = std::move(target);
        return *this;
    }
    Call& WithData(std::string body) {
        data = std::move(body);
        return *this;
    }
    Call& WithTimeout(double seconds) {
        timeoutSec = seconds;
        return *this;
    }
};

// One of the connection's ten operations, as a row of a table.
struct Operation {
    const char* name;
    const char* wireMethod;
    Form form;
    bool sendsBody;
    std::function<platform::FrameTask(const VelderFramework::HTTPConnection&, const Call&, OutcomeRecorder&)> start;
};

inline void PrintTo(const Operation& operation, std::ostream* os) { *os << operation.name; }

// All ten, in the order the connection declares them.
const std::vector<Operation>& AllOperations();

}  // namespace http_connection_testing
