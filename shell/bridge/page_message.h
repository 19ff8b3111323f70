#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirlo {

// A page message: one text whose fields are separated by "_|||_". Field 0 is
// the command, fields 1.. its arguments by position. There is no escape, so
// no field can hold the separator.
struct PageMessage {
    static constexpr std::string_view SEPARATOR = "_|||_";

    // Splits keeping empty fields: adjacent separators give an empty field, a
    // trailing one an empty last field, no separator one field ("" gives one
    // empty field).
    static std::vector<std::string> Split(std::string_view message);
    // The fields joined with `glue`, as the log shows them ("arr : " line).
    static std::string Join(const std::vector<std::string>& fields, std::string_view glue);
};

}  // namespace mirlo
