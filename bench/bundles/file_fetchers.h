#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bundles_bench {

// The baselines: the same URLs fetched into the same number of files, at most
// `parallel` transfers at a time, by the cheapest tools for the job.

// The curl command line on the PATH, when installed.
std::optional<std::filesystem::path> FindCurlCommand();

// One run of `curl --parallel --parallel-max <parallel>` writing urls[i] into
// files[i]; true when it exited with 0 (every transfer answered below 400).
bool FetchWithCurlCommand(const std::filesystem::path& curl, const std::vector<std::string>& urls,
                          const std::vector<std::filesystem::path>& files, int parallel);
// The same with further options before the transfers (e.g. "--cacert", a CA
// file, and "--http2"), the same for every one of them.
bool FetchWithCurlCommand(const std::filesystem::path& curl, const std::vector<std::string>& urls,
                          const std::vector<std::filesystem::path>& files, int parallel,
                          const std::vector<std::string>& options);

// A bare libcurl multi loop on the calling thread, `parallel` easy handles
// each reused for its next transfer, writing urls[i] into files[i]. Returns
// how many transfers ended with status 200.
int FetchWithCurlMulti(const std::vector<std::string>& urls, const std::vector<std::filesystem::path>& files,
                       int parallel);

}  // namespace bundles_bench
