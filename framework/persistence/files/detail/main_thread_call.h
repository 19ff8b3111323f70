#pragma once

#include <functional>

#include "framework/core/dispatcher/i_frame_task_updater.h"

namespace VelderFramework::detail::files {

// Hands `call` to the main thread: commits a frame task whose first step runs
// it. Callable from any thread.
void CallOnMainThread(IFrameTaskUpdater& updater, std::function<void()> call);

}  // namespace VelderFramework::detail::files
