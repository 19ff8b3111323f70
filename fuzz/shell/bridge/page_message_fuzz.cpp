// Page messages as a page may post them: split into fields, the command
// looked up in the command table, and the copy that may be logged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_check.h"
#include "shell/bridge/loggable_message.h"
#include "shell/bridge/page_command.h"
#include "shell/bridge/page_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto fields = mirlo::PageMessage::Split(message);
    FUZZ_CHECK(!fields.empty());
    FUZZ_CHECK(mirlo::PageMessage::Join(fields, mirlo::PageMessage::SEPARATOR) == message);
    if (const auto command = mirlo::FindPageCommand(fields[0])) {
        FUZZ_CHECK(mirlo::CommandName(*command) == fields[0]);
        FUZZ_CHECK(mirlo::MinimumFields(*command) >= 1);
    }
    const auto loggable = mirlo::LoggableMessage(message);
    const auto loggableFields = mirlo::PageMessage::Split(loggable);
    FUZZ_CHECK(loggableFields.size() == fields.size());
    FUZZ_CHECK(loggableFields[0] == fields[0]);
    return 0;
}
