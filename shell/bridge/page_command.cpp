/*
 * Keeps one table that ties each page command to its text name and its minimum field count.
 * FindPageCommand searches it by name, the other two lookups by enumerator through rowOf.
 */
#include "shell/bridge/page_command.h"

#include <array>

namespace mirlo {

namespace {

struct CommandRow {
    PageCommand command;
    std::string_view name;
    std::size_t minimumFields;
};

// A new enumerator needs a row here and a larger array size; without one, rowOf falls through to
// the footer row. Counts include the command itself, so "purchase" with 4 needs three arguments.
constexpr std::array<CommandRow, 13> kCommands{{
    {PageCommand::Footer, "footer", 3},
    {PageCommand::HistoryBack, "history_back", 1},
    {PageCommand::Redraw, "redraw", 1},
    {PageCommand::UrlCur, "url_cur", 2},
    {PageCommand::Bgm, "bgm", 2},
    {PageCommand::Se, "se", 1},
    {PageCommand::SetSound, "set_sound", 3},
    {PageCommand::Purchase, "purchase", 4},
    {PageCommand::FormLi, "form_li", 3},
    {PageCommand::FormLo, "form_lo", 1},
    {PageCommand::FormSu, "form_su", 3},
    {PageCommand::FormPwd, "form_pwd", 2},
    {PageCommand::FormMadr, "form_madr", 4},
}};

const CommandRow& rowOf(PageCommand command) {
    for (const auto& row : kCommands)
        if (row.command == command) return row;
    return kCommands.front();  // unreachable: every enumerator has a row
}

}  // namespace

std::optional<PageCommand> FindPageCommand(std::string_view name) {
    for (const auto& row : kCommands)
        if (row.name == name) return row.command;
    return std::nullopt;
}

std::size_t MinimumFields(PageCommand command) { return rowOf(command).minimumFields; }

std::string_view CommandName(PageCommand command) { return rowOf(command).name; }

}  // namespace mirlo
