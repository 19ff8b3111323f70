#pragma once

#include <functional>
#include <string>

#include "apps/script/script_line.h"

namespace platform::store {
class LocalStore;
}

namespace mirlo_script {

// Runs a "store" line on the local store, as every shell does: the next
// purchase's outcome, or "store settle" (whose "store settled N" line goes to `write`).
void RunStoreLine(platform::store::LocalStore& store, ScriptLine::StoreAction action,
                  const std::function<void(std::string line)>& write);

}  // namespace mirlo_script
