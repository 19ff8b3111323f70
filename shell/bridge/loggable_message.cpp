/*
 * Blanks the password fields of a page message by splitting it, clearing a range of fields and
 * joining it again with the same separator.
 */
#include "shell/bridge/loggable_message.h"

#include <algorithm>
#include <cctype>

#include "shell/bridge/page_command.h"
#include "shell/bridge/page_message.h"

namespace mirlo {

namespace {

bool namesIgnoringCase(std::string_view field, PageCommand command) {
    const auto name = CommandName(command);
    return std::ranges::equal(field, name, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

std::string LoggableMessage(std::string_view message) {
    auto fields = PageMessage::Split(message);
    // With fewer than three fields there is no field 2 to hide.
    if (fields.size() < 3) return std::string(message);
    std::size_t end = fields.size();  // one past the last field to empty
    if (namesIgnoringCase(fields[0], PageCommand::FormMadr)) {
        // Four fields give end 3, so only field 2 is cleared. Three fields also give 3, which
        // hides field 2 even though it is the last.
        end = std::max<std::size_t>(3, fields.size() - 1);
    } else if (!namesIgnoringCase(fields[0], PageCommand::FormLi)) {
        return std::string(message);
    }
    for (std::size_t i = 2; i < end; ++i) fields[i].clear();
    return PageMessage::Join(fields, PageMessage::SEPARATOR);
}

}  // namespace mirlo
