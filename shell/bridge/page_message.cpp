/*
 * Converts between a page message and its list of fields; Join with SEPARATOR undoes Split
 * exactly.
 */
#include "shell/bridge/page_message.h"

namespace mirlo {

std::vector<std::string> PageMessage::Split(std::string_view message) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t at = message.find(SEPARATOR, begin);
        if (at == std::string_view::npos) break;
        fields.emplace_back(message.substr(begin, at - begin));
        // For "a_|||__|||_b", begin goes from 0 to 6 to 11, giving "a", an empty field and "b".
        begin = at + SEPARATOR.size();
    }
    fields.emplace_back(message.substr(begin));
    return fields;
}

std::string PageMessage::Join(const std::vector<std::string>& fields, std::string_view glue) {
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) joined += glue;
        joined += fields[i];
    }
    return joined;
}

}  // namespace mirlo
