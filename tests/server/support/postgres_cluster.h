#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/support/child_process.h"

namespace server_testing {

// A PostgreSQL cluster of the test's own: made with initdb in a fresh
// directory, served on 127.0.0.1 at a free port, stopped and removed with the
// object. PostgreSQL refuses to run as root, so a root test runs it as the
// "postgres" user that Debian's package creates. Tests switch durability
// off (the cluster lives for one test run); a benchmark keeps it on, so its
// figures are those of a database that waits for the disk at each commit.
class PostgresCluster {
public:
    enum class Durability { Off, On };

    // `settings`: more "name=value" server settings (a benchmark's statistics).
    explicit PostgresCluster(Durability durability = Durability::Off, std::vector<std::string> settings = {});
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // "postgresql://postgres@127.0.0.1:PORT/DATABASE".
    std::string Url(const std::string& database = "postgres") const;
    // A new empty database; its URL.
    std::string CreateDatabase();
    void DropDatabase(const std::string& url);

    // Stops the server (fast shutdown, bounded) and starts it again on the
    // same port and data: clients lose their connections.
    void Restart();
    std::uint16_t Port() const { return port_; }
    // Stops every process of the server (SIGSTOP to the postmaster and its
    // backends), as a stalled database server: the kernel still takes
    // connections and bytes, nothing answers. Thaw (or the destructor) lets
    // them go on.
    void Freeze();
    void Thaw();
    // Every file the cluster keeps its data in, written out first (CHECKPOINT).
    std::vector<std::filesystem::path> DataFiles();

    // CPU time (user and system) of the server's processes that run now.
    double CpuSeconds() const;

private:
    struct ProcessStat {
        pid_t pid;
        double cpuTicks;
    };
    // The postmaster and its children.
    std::vector<ProcessStat> processes() const;
    void start();
    void signalAll(int signal);

    std::filesystem::path directory_;
    std::uint16_t port_ = 0;
    ChildProcess::Options options_;
    std::unique_ptr<ChildProcess> server_;
    Durability durability_;
    std::vector<std::string> settings_;
    int databases_ = 0;
    bool frozen_ = false;
};

// One cluster for the whole test process, started on first use; for test
// binaries that run against PostgreSQL (VELDER_TEST_BACKEND=postgres).
PostgresCluster& SharedPostgresCluster();
bool TestsRunOnPostgres();

}  // namespace server_testing
