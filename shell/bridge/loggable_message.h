#pragma once

#include <string>
#include <string_view>

namespace mirlo {

// The copy of a page message that may be logged or shown. A password may itself
// contain the separator, so for "form_li" field 2 and every field after it are
// emptied, and for "form_madr" field 2 and every field after it but the last (the
// new mail address); the separators stay. The first field is compared ignoring
// case, so a misspelt command that will not run still never logs its password.
// Any other message is returned unchanged. The command always gets the original.
std::string LoggableMessage(std::string_view message);

}  // namespace mirlo
