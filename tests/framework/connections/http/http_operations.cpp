/*
 * Puts the connection's request methods into a table, so a test can start any of them through one
 * signature. Each row holds the verb, the answer form, whether a body is sent, and a lambda that
 * unpacks a Call, takes a success callback of the matching form and a failure callback from the
 * OutcomeRecorder, and returns the resulting FrameTask. The recorder must outlive that task, since
 * its callbacks hold the recorder's address.
 */
#include "tests/framework/connections/http/http_operations.h"

namespace http_connection_testing {
namespace {

using VelderFramework::HTTPConnection;

// Copies by length, so a zero byte inside the text is kept and an empty string gives an empty
// buffer.
platform::HttpBytes ToBytes(const std::string& text) { return platform::HttpBytes(text.begin(), text.end()); }

}  // namespace

const std::vector<Operation>& AllOperations() {
    using C = const HTTPConnection&;
    using K = const Call&;
    using R = OutcomeRecorder&;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for parameterised tests.
    static const std::vector<Operation> operations = {
        {"Get", "GET", Form::Text, false,
         [](C c, K k, R r) { return c.Get(k.connectionId, k.requestHeader, k.url, r.Text(), r.Failure(), k.timeoutSec); }},
        {"Post", "POST", Form::Text, true,
         [](C c, K k, R r) {
             return c.Post(k.connectionId, k.requestHeader, k.url, k.data, r.Text(), r.Failure(), k.timeoutSec);
         }},
        {"Put", "PUT", Form::Text, true,
         [](C c, K k, R r) {
             return c.Put(k.connectionId, k.requestHeader, k.url, k.data, r.Text(), r.Failure(), k.timeoutSec);
         }},
        {"Delete", "DELETE", Form::Text, false,
         [](C c, K k, R r) {
             return c.Delete(k.connectionId, k.requestHeader, k.url, r.Text(), r.Failure(), k.timeoutSec);
         }},
        {"GetByBytes", "GET", Form::Bytes, false,
         [](C c, K k, R r) {
             return c.GetByBytes(k.connectionId, k.requestHeader, k.url, r.Bytes(), r.Failure(), k.timeoutSec);
         }},
        {"PostByBytes", "POST", Form::Bytes, true,
         [](C c, K k, R r) {
             return c.PostByBytes(k.connectionId, k.requestHeader, k.url, k.data, r.Bytes(), r.Failure(), k.timeoutSec);
         }},
        {"PutByBytes", "PUT", Form::Bytes, true,
         [](C c, K k, R r) {
             return c.PutByBytes(k.connectionId, k.requestHeader, k.url, k.data, r.Bytes(), r.Failure(), k.timeoutSec);
         }},
        {"DeleteByBytes", "DELETE", Form::Bytes, false,
         [](C c, K k, R r) {
             return c.DeleteByBytes(k.connectionId, k.requestHeader, k.url, r.Bytes(), r.Failure(), k.timeoutSec);
         }},
        {"PostBytesData", "POST", Form::Bytes, true,
         [](C c, K k, R r) {
             // The HttpBytes argument selects the overload that takes raw bytes; the PostByBytes
             // row sends the same data as a string.
             return c.Post(k.connectionId, k.requestHeader, k.url, ToBytes(k.data), r.Bytes(), r.Failure(),
                           k.timeoutSec);
         }},
        {"PutBytesData", "PUT", Form::Bytes, true,
         [](C c, K k, R r) {
             return c.Put(k.connectionId, k.requestHeader, k.url, ToBytes(k.data), r.Bytes(), r.Failure(),
                          k.timeoutSec);
         }},
    };
    return operations;
}

}  // namespace http_connection_testing
