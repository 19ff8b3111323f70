#pragma once

// The script lines, scene file and effect writer the desktop shell shares
// with the headless driver (README, "Headless driver"): one language for both.
#include "apps/mirlo_headless/driver_options.h"
#include "apps/mirlo_headless/effect_writer.h"
#include "apps/mirlo_headless/scene_file.h"
#include "apps/mirlo_headless/script_line.h"

namespace mirlo_desktop {

namespace script = mirlo_headless;
using ShellScene = script::HeadlessScene;

}  // namespace mirlo_desktop
