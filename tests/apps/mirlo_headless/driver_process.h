#pragma once

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace driver_testing {

std::string ReadFile(const std::string& path);

struct DriverRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs mirlo_headless as its own process with `arguments` on `script`
// (written to a file in `dir`, or fed through standard input), with its
// data directory in `dir`.
enum class ScriptFrom { File, StandardInput };
DriverRun RunDriver(const testing_support::ScratchDir& dir, const std::vector<std::string>& arguments,
                    const std::string& script, ScriptFrom from = ScriptFrom::File);

// A game server that boots, refreshes and sells the product "100_gold_coins".
void ScriptGameServer(testing_support::TestHttpServer& server);

}  // namespace driver_testing
