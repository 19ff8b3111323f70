#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace driver_testing {

std::string ReadFile(const std::string& path);
// The output's lines that start with `prefix`, in order.
std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix);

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

// A game server that boots, refreshes and sells the product "100_gold_coins",
// and hosts the default runtime manifest's lists (PublishList) at /assetbundles.
void ScriptGameServer(testing_support::TestHttpServer& server);

// What a published list says of its one bundle, where it differs from the
// bundle itself (absent: as built).
struct ListEntry {
    std::optional<std::string> identity;  // the identity the list names
    std::optional<std::string> hash;      // default: 31 zeros and "1" (1.0.0) or "2"
    std::vector<std::string> depends;
    std::optional<std::int64_t> size;
};
// Publishes the list `identity` at `version` in the hosts' layout under
// /assetbundles: one bundle "<identity>_bundle" holding the text asset
// "<identity>_greeting" = `greeting` and the scene "<identity>_stage".
void PublishList(testing_support::TestHttpServer& server, const std::string& identity, const std::string& version,
                 const std::string& greeting, const ListEntry& entry = {});

}  // namespace driver_testing
