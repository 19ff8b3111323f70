#include "shell/bridge/loggable_message.h"

#include "shell/bridge/page_command.h"
#include "shell/bridge/page_message.h"

namespace mirlo {

namespace {

bool carriesPassword(std::string_view command) {
    const auto found = FindPageCommand(command);
    return found == PageCommand::FormLi || found == PageCommand::FormMadr;
}

}  // namespace

std::string LoggableMessage(std::string_view message) {
    auto fields = PageMessage::Split(message);
    if (fields.size() < 3 || !carriesPassword(fields[0])) return std::string(message);
    fields[2].clear();
    return PageMessage::Join(fields, PageMessage::SEPARATOR);
}

}  // namespace mirlo
