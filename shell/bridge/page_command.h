#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirlo {

// The commands a game page can send to the main screen, and the fewest
// fields (command included) each needs before it runs.
enum class PageCommand {
    Footer,
    HistoryBack,
    Redraw,
    UrlCur,
    Bgm,
    Se,
    SetSound,
    Purchase,
    FormLi,
    FormLo,
    FormSu,
    FormPwd,
    FormMadr,
};

// The command named exactly (case-sensitively) `name`, if any.
std::optional<PageCommand> FindPageCommand(std::string_view name);
std::size_t MinimumFields(PageCommand command);
std::string_view CommandName(PageCommand command);

}  // namespace mirlo
