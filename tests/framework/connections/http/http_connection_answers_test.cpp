// Every HTTP answer, through every operation: which callback, with what.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/framework/connections/http/http_connection_fixture.h"

namespace http_connection_testing {
namespace {

using testing_support::TestResponse;

// One scripted answer and the outcome it must lead to. The text field is checked for text
// operations and for failures of both forms; a bytes operation that succeeds is compared with the
// raw body instead.
struct Answer {
    const char* name;
    int status;
    std::string body;
    Outcome::Kind kind;
    std::string text;  // text form body, or the reason (the same for both forms)
};

void PrintTo(const Answer& answer, std::ostream* os) { *os << answer.name; }

// The 2xx rows succeed, up to the edge at 299, and the others fail. A byte that is not valid UTF-8
// reaches the text as U+FFFD, so \xff turns into \xef\xbf\xbd, in a failure reason too. An empty
// error body leaves just the prefix.
const Answer kAnswers[] = {
    {"NoContent", 204, "", Outcome::Kind::Succeeded, ""},
    {"NotFoundTwoLetters", 404, "nf", Outcome::Kind::Failed, "httpResponseCodeError:nf"},
    {"OkWithBody", 200, "caf\xc3\xa9 \xff!", Outcome::Kind::Succeeded, "caf\xc3\xa9 \xef\xbf\xbd!"},
    {"Status299", 299, "edge", Outcome::Kind::Succeeded, "edge"},
    {"RedirectNotFollowed", 302, "moved", Outcome::Kind::Failed, "httpResponseCodeError:moved"},
    {"BadRequestNotUtf8", 400, "\xc3", Outcome::Kind::Failed, "httpResponseCodeError:\xef\xbf\xbd"},
    {"ServerErrorEmpty", 500, "", Outcome::Kind::Failed, "httpResponseCodeError:"},
    {"Maintenance", 599, "mt", Outcome::Kind::Failed, "httpResponseCodeError:mt"},
};

class Answers : public HttpConnectionFixture, public testing::WithParamInterface<std::tuple<Operation, Answer>> {};

TEST_P(Answers, ReachExactlyOneCallbackWithCodeBodyAndHeaders) {
    const auto& [operation, answer] = GetParam();
    TestResponse response = TestResponse::Text(answer.status, answer.body,
                                               {{"ResVersion", "list:7"}, {"X-Twice", "a"}, {"x-twice", "b"}});
    // Gives a client that follows redirects a place to go, so the single received request checked
    // at the end proves that this one did not.
    if (answer.status == 302) response.headers.emplace_back("Location", "/elsewhere");
    server.Respond("*", "/answer", response);

    Start(operation, Call().WithId("id-7").At("/answer").WithData("d"));
    ASSERT_TRUE(RunUntilIdle());

    const Outcome& outcome = recorder.Single();
    EXPECT_EQ(outcome.kind, answer.kind);
    EXPECT_EQ(outcome.connectionId, "id-7");
    EXPECT_EQ(outcome.code, answer.status);
    // Raw bytes exist just for a success of the bytes form; its failures carry a text reason like
    // those of the text form.
    if (outcome.kind == Outcome::Kind::Succeeded && operation.form == Form::Bytes) {
        EXPECT_EQ(outcome.bytes, platform::HttpBytes(answer.body.begin(), answer.body.end()));
    } else {
        EXPECT_EQ(outcome.text, answer.text);
        EXPECT_FALSE(outcome.bytes.has_value());
    }
    ASSERT_TRUE(outcome.headers.has_value());
    // The header map ignores case in lookups and joins repeated fields in order of arrival:
    // X-Twice with a and x-twice with b become the one value "a, b".
    EXPECT_EQ(outcome.headers->count("resversion"), 1u);
    EXPECT_EQ(outcome.headers->at("resversion"), "list:7");
    EXPECT_EQ(outcome.headers->at("RESVERSION"), "list:7");
    EXPECT_EQ(outcome.headers->at("X-TWICE"), "a, b");

    EXPECT_EQ(server.ReceivedCount(), 1u);  // a redirect is the answer, not followed
    EXPECT_EQ(recorder.LiveCallbacks(), 0) << "the finished task still holds its frame";
}

INSTANTIATE_TEST_SUITE_P(AllOperations, Answers, testing::Combine(testing::ValuesIn(AllOperations()),
                                                                  testing::ValuesIn(kAnswers)),
                         [](const testing::TestParamInfo<Answers::ParamType>& p) {
                             // The test name joins operation and answer with an underscore, since
                             // gtest accepts only letters, digits and underscores and needs each
                             // name to be unique.
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

}  // namespace
}  // namespace http_connection_testing
