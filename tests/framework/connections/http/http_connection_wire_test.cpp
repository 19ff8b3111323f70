// What each operation puts on the wire: method, target, body, framing and
// the caller's header fields in the caller's order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/http/http_header_map.h"
#include "tests/framework/connections/http/http_connection_fixture.h"

namespace http_connection_testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::ReceivedRequest;
using testing_support::TestResponse;

// A body to send, kept as raw bytes because it need not be text.
struct Data {
    const char* name;
    std::string bytes;
};

void PrintTo(const Data& data, std::ostream* os) { *os << data.name; }

// The binary row passes its length of 4, since the bytes start with a NUL and a string built from
// the bare literal would be empty. It shows that bodies are not cut at a NUL or changed as text.
const Data kData[] = {
    {"Empty", ""},
    {"Utf8Text", "caf\xc3\xa9=1&b=\xe2\x82\xac"},
    {"Binary", std::string("\0\xff\x01z", 4)},
};

// Fields the HTTP facility adds because HTTP needs them; everything else on
// the wire came from the caller.
bool IsTransportField(const std::string& name) {
    // Field names do not depend on case in HTTP, and over the wire they may be spelled
    // differently.
    for (const char* field : {"Host", "Accept", "Content-Length"}) {
        if (platform::EqualsIgnoreCase(name, field)) return true;
    }
    return false;
}

// Lists what the caller put on the wire, in order of arrival, as "name=value". An empty value
// leaves a bare "X-Empty=", and for Authorization only the name is listed.
std::vector<std::string> CallerFields(const ReceivedRequest& request) {
    std::vector<std::string> fields;
    for (const auto& [name, value] : request.headers) {
        if (IsTransportField(name)) continue;
        // Never echo a credential into the test's output.
        fields.push_back(platform::EqualsIgnoreCase(name, "Authorization") ? name : name + "=" + value);
    }
    return fields;
}

class Wire : public HttpConnectionFixture, public testing::WithParamInterface<std::tuple<Operation, Data>> {
protected:
    // Sends one call with the operation under test and returns the request as the server saw it.
    // It can be used once per test, since Single expects one outcome and the first request is
    // returned.
    ReceivedRequest SendAndReceive(Call call) {
        server.Respond("*", "/wire", TestResponse::Text(200, "ok"));
        Start(std::get<0>(GetParam()), std::move(call));
        EXPECT_TRUE(RunUntilIdle());
        EXPECT_EQ(recorder.Single().code, 200);
        const auto received = server.Received();
        // With nothing received, an empty request is returned, so the caller's checks fail
        // normally instead of reading the front of an empty vector.
        return received.empty() ? ReceivedRequest{} : received.front();
    }
};

TEST_P(Wire, MethodTargetAndBodyWithExplicitLengthNeverChunked) {
    const auto& [operation, data] = GetParam();
    // The escape %20 must arrive as written: decoding it to a space or escaping it again to %2520
    // would change the query.
    const ReceivedRequest received = SendAndReceive(Call().At("/wire?a=1&b=%20").WithData(data.bytes));

    EXPECT_EQ(received.method, operation.wireMethod);
    EXPECT_EQ(received.path, "/wire");
    EXPECT_EQ(received.query, "a=1&b=%20");
    // A chunked body would carry no length, and an Expect field would make the client wait for the
    // server's go-ahead before sending the body.
    EXPECT_EQ(received.Header("Transfer-Encoding"), nullptr);
    EXPECT_EQ(received.Header("Expect"), nullptr);
    const std::string* length = received.Header("Content-Length");
    if (operation.sendsBody) {
        EXPECT_EQ(received.body, data.bytes);
        ASSERT_NE(length, nullptr) << "an empty body still goes out as Content-Length: 0";
        EXPECT_EQ(*length, std::to_string(data.bytes.size()));
    } else {
        EXPECT_EQ(received.body, "");
        // The call carries data for these operations too, but neither the data nor a length for it
        // may go out.
        EXPECT_EQ(length, nullptr);
    }
}

TEST_P(Wire, CallerFieldsGoOutInTheirOrderAndNothingIsAdded) {
    const auto& [operation, data] = GetParam();
    const std::string credential = "Bearer test-only-credential";
    // The names are not in alphabetical order and differ in case, so sorting or rewriting them
    // would show. The empty value must be sent as an empty field and not dropped.
    platform::HttpHeaderList fields{{"X-Zeta", "1"},
                                    {"appversion", "1.0.0"},
                                    {"Authorization", credential},
                                    {"X-Empty", ""},
                                    {"Content-Type", "application/json"},
                                    {"resversion", "list:2"}};
    const ReceivedRequest received = SendAndReceive(Call().WithHeaders(fields).At("/wire").WithData(data.bytes));

    // Content-Type appears once, so the caller's value replaces the default one, and it also goes
    // out with operations that have no body.
    EXPECT_THAT(CallerFields(received), ElementsAre("X-Zeta=1", "appversion=1.0.0", "Authorization", "X-Empty=",
                                                    "Content-Type=application/json", "resversion=list:2"));
    const std::string* sent = received.Header("Authorization");
    ASSERT_NE(sent, nullptr);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values on failure, and with
    // them the credential.
    EXPECT_TRUE(*sent == credential) << "the Authorization value arrived changed";
}

TEST_P(Wire, WithoutCallerFieldsOnlyTheBodysDefaultTypeIsAdded) {
    const auto& [operation, data] = GetParam();
    const ReceivedRequest received = SendAndReceive(Call().At("/wire").WithData(data.bytes));

    std::vector<std::string> fields = CallerFields(received);
    // The default type belongs to the body, so it is expected even for an empty one but not for an
    // operation that sends none.
    if (operation.sendsBody) {
        // The platform's default for a raw body; callers that need another pass it.
        EXPECT_THAT(fields, ElementsAre(testing::StartsWith("Content-Type=")));
    } else {
        EXPECT_THAT(fields, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(AllOperations, Wire, testing::Combine(testing::ValuesIn(AllOperations()),
                                                               testing::ValuesIn(kData)),
                         [](const testing::TestParamInfo<Wire::ParamType>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

}  // namespace
}  // namespace http_connection_testing
