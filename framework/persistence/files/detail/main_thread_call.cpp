/*
 * Wraps a plain function in a one-step coroutine, whose by-value parameter keeps the function
 * alive until it has run.
 */
#include "framework/persistence/files/detail/main_thread_call.h"

#include <utility>

namespace VelderFramework::detail::files {
namespace {

FrameTask RunOnce(std::function<void()> call) {
    call();
    co_return;
}

}  // namespace

void CallOnMainThread(IFrameTaskUpdater& updater, std::function<void()> call) {
    updater.Commit(RunOnce(std::move(call)));
}

}  // namespace VelderFramework::detail::files
