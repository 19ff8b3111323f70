#pragma once

// The script lines, scene file and effect lines the desktop shell shares
// with the headless driver (docs/headless-driver.md): one language for both.
#include "apps/mirlo_headless/driver_options.h"
#include "apps/script/effect_lines.h"
#include "apps/script/effect_writer.h"
#include "apps/script/scene_file.h"
#include "apps/script/script_line.h"
#include "apps/script/script_reader.h"

namespace mirlo_desktop {

namespace script = mirlo_script;
using mirlo_headless::DriverOptions;
using mirlo_script::ShellScene;

}  // namespace mirlo_desktop
