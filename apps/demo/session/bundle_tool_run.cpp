/*
 * Turns a BundleBuild into the tool's command line and runs it to its end under the time limit,
 * returning its status and output together.
 */
#include "apps/demo/session/bundle_tool_run.h"

namespace mirlo_demo {

ChildProcess::Finished RunBundleBuild(const BundleBuild& build, std::chrono::milliseconds limit) {
    ChildProcess::Launch launch;
    launch.program = build.program;
    launch.arguments = {"build",     build.assets.string(), "--identity", build.identity,
                        "--version", build.version,         "--out",      build.publishedRoot.string()};
    // Without a preload list the option is left out altogether, not passed with an empty name.
    if (build.preloadList) launch.arguments.insert(launch.arguments.end(), {"--preload", *build.preloadList});
    return ChildProcess::RunToEnd(std::move(launch), limit);
}

}  // namespace mirlo_demo
