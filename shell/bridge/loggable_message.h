#pragma once

#include <string>
#include <string_view>

namespace mirlo {

// The copy of a page message that may be logged or shown: for the commands
// that carry a password in field 2 ("form_li", "form_madr") that field is
// emptied, keeping the separators and every other field; any other message
// is returned unchanged. The command itself always gets the original.
std::string LoggableMessage(std::string_view message);

}  // namespace mirlo
