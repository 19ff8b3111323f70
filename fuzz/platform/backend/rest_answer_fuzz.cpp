// Answers of the mobile backend's REST API: any status and body, for every
// operation, read into exactly one outcome.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "fuzz/support/fuzz_check.h"
#include "platform/backend/rest/detail/rest_answer_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::BackendOperation;
    using platform::detail::RestAnswer;
    using platform::detail::RestAnswerReader;
    if (size < 3) return 0;
    // Two bytes choose the status (100 to 612: every class and a few past
    // them), one the operation; the rest is the body.
    RestAnswer answer;
    answer.status = 100 + ((data[0] << 8 | data[1]) % 513);
    const auto operation = static_cast<BackendOperation>(data[2] % 5);
    answer.body = std::span(data + 3, size - 3);
    if (operation == BackendOperation::LogIn) {
        const auto outcome = RestAnswerReader::ReadLogIn(answer);
        if (const auto* in = std::get_if<platform::detail::LoggedIn>(&outcome)) {
            FUZZ_CHECK(answer.status >= 200 && answer.status <= 299);
            FUZZ_CHECK(!in->user.objectId.empty() && !in->sessionKey.empty());
        }
    } else {
        const auto error = RestAnswerReader::ReadAcknowledgement(operation, answer);
        if (!error && !(operation == BackendOperation::LogOut && answer.status == 401))
            FUZZ_CHECK(answer.status >= 200 && answer.status <= 299);
    }
    if (const auto message = RestAnswerReader::ServerMessage(answer.body)) {
        FUZZ_CHECK(!message->empty());
        for (const char c : *message) FUZZ_CHECK(static_cast<unsigned char>(c) >= ' ' && c != 0x7f);
    }
    return 0;
}
