/*
 * Runs a throwaway PostgreSQL server as a child process and drives it over libpq and with signals.
 * The constructor prepares the directory and user, runs initdb, picks a port and calls start(),
 * which Restart calls again with the same port, options and data. Administrative SQL goes through
 * Exec on a short-lived connection to the "postgres" database. Freezing, thawing and CPU figures
 * share processes(), which looks the server's processes up anew in /proc on each call.
 */
#include "tests/server/support/postgres_cluster.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <thread>
#include <vector>

namespace server_testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(60);

// Debian keeps the server's programs out of PATH, under their major version.
std::filesystem::path ProgramDirectory() {
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
        if (std::filesystem::exists(entry.path() / "bin" / "initdb")) found.push_back(entry.path() / "bin");
    }
    if (found.empty()) throw std::runtime_error("PostgreSQL is not installed (./dev setup installs it)");
    // Versions are compared as numbers, since as text 9 would sort after 16; the highest ends up
    // last and is the one returned.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
    });
    return found.back();
}

// Runs one statement on a connection of its own and returns the error text, empty on success.
// libpq owns its messages, so the text is copied before PQclear and PQfinish; a connection that
// failed needs PQfinish as well.
std::string Exec(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, sql.c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
            error = PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    PQfinish(conn);
    return error;
}

}  // namespace

PostgresCluster::PostgresCluster(Durability durability, std::vector<std::string> settings)
    : durability_(durability), settings_(std::move(settings)) {
    std::string pattern = "/tmp/velder-pg-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so the string holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    options_.log = directory_ / "server.log";
    options_.stopSignal = SIGINT;  // fast shutdown
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (user == nullptr) throw std::runtime_error("no 'postgres' user to run PostgreSQL as (./dev setup makes one)");
        options_.uid = user->pw_uid;
        options_.gid = user->pw_gid;
        // initdb and the server run as this user and write here, so the directory must change
        // hands before either starts.
        if (chown(directory_.c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("chown failed");
    }
    const auto bin = ProgramDirectory();
    auto initOptions = options_;
    initOptions.log = directory_ / "initdb.log";
    RunToEnd({(bin / "initdb").string(), "-D", (directory_ / "data").string(), "-U", "postgres", "-A", "trust",
              "-E", "UTF8", "--locale=C", "--no-sync"},
             initOptions, kStartLimit);
    port_ = FreeLoopbackPort();
    start();
}

PostgresCluster::~PostgresCluster() {
    // A stopped process does not act on SIGINT until it is continued, so a frozen server is thawed
    // first; otherwise the shutdown would sit out its grace period. The files go last, when no
    // server uses them.
    Thaw();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void PostgresCluster::start() {
    const auto bin = ProgramDirectory();
    std::vector<std::string> command{(bin / "postgres").string(), "-D", (directory_ / "data").string(), "-p",
                                     std::to_string(port_), "-k", directory_.string(), "-c", "listen_addresses=127.0.0.1",
                                     "-c", "max_connections=200", "-c", "shared_buffers=32MB"};
    const bool durable = durability_ == Durability::On;
    // The three settings move together: with durability off, the command gets fsync=off,
    // synchronous_commit=off and full_page_writes=off.
    for (const char* setting : {"fsync=", "synchronous_commit=", "full_page_writes="}) {
        command.insert(command.end(), {"-c", std::string(setting) + (durable ? "on" : "off")});
    }
    for (const auto& setting : settings_) command.insert(command.end(), {"-c", setting});
    server_ = std::make_unique<ChildProcess>(std::move(command), options_);
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    const std::string url = Url();
    // PQping reports OK only once the server accepts connections, not while it is still starting
    // up. Checking the process in each round reports an early exit at once instead of after the
    // full 60 seconds.
    while (PQping(url.c_str()) != PQPING_OK) {
        if (!server_->Running()) throw std::runtime_error("PostgreSQL did not start; see " + options_.log.string());
        if (std::chrono::steady_clock::now() >= end) throw std::runtime_error("PostgreSQL did not start in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string PostgresCluster::Url(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresCluster::CreateDatabase() {
    // The counter only grows, so names run test_1, test_2 and so on and are not reused after a
    // drop. They are plain identifiers, which lets the SQL take them unquoted.
    const std::string name = "test_" + std::to_string(++databases_);
    if (const auto error = Exec(Url(), "CREATE DATABASE " + name); !error.empty()) {
        throw std::runtime_error("CREATE DATABASE failed: " + error);
    }
    return Url(name);
}

void PostgresCluster::DropDatabase(const std::string& url) {
    // The name is what follows the last slash, so a URL ending in "/test_3" drops test_3; the URL
    // must carry nothing after the name. FORCE ends sessions still connected, which would
    // otherwise block the drop.
    const auto name = url.substr(url.rfind('/') + 1);
    Exec(Url(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

void PostgresCluster::Restart() {
    server_->Stop();
    start();
}

std::vector<PostgresCluster::ProcessStat> PostgresCluster::processes() const {
    const pid_t postmaster = server_->Pid();
    std::vector<ProcessStat> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // "pid (comm) state ppid ...": the command may hold spaces, so read after its ")".
        std::ifstream stat(entry.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), {});
        const auto close = line.rfind(')');
        // A process may end between the directory listing and this read; its line is then empty
        // and it is skipped.
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        unsigned long user = 0, system = 0;
        // utime and stime are the 12th and 13th fields after the command.
        const int read = std::sscanf(line.c_str() + close + 1, " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                                     &state, &parent, &user, &system);
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // Given "712 (postgres) S 700 ...", parent is 700, so the process is kept when the
        // postmaster's pid is 700. State and parent are enough to list it; without both time
        // fields its ticks count as 0.
        if (read >= 2 && (parent == postmaster || pid == postmaster)) {
            found.push_back({pid, read == 4 ? static_cast<double>(user + system) : 0});
        }
    }
    return found;
}

void PostgresCluster::signalAll(int signal) {
    for (const auto& process : processes()) kill(process.pid, signal);
}

double PostgresCluster::CpuSeconds() const {
    double ticks = 0;
    for (const auto& process : processes()) ticks += process.cpuTicks;
    // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 seconds.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void PostgresCluster::Freeze() {
    signalAll(SIGSTOP);
    // Once more, now that the postmaster is stopped: a backend it forked
    // between the first look at its children and its own stop is caught here.
    signalAll(SIGSTOP);
    frozen_ = true;
}

void PostgresCluster::Thaw() {
    if (!frozen_) return;
    // Stopped processes stay listed in /proc, so the same walk that froze them finds them again.
    signalAll(SIGCONT);
    frozen_ = false;
}

std::vector<std::filesystem::path> PostgresCluster::DataFiles() {
    if (const auto error = Exec(Url(), "CHECKPOINT"); !error.empty()) throw std::runtime_error("CHECKPOINT failed: " + error);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory_ / "data")) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

PostgresCluster& SharedPostgresCluster() {
    // Built on the first call, once even if threads race for it, and destroyed at normal process
    // exit, which stops the server. If construction throws, the next call tries again.
    static PostgresCluster cluster;
    return cluster;
}

bool TestsRunOnPostgres() {
    const char* backend = std::getenv("VELDER_TEST_BACKEND");
    // An unset variable or a value other than exactly "postgres" gives false.
    return backend != nullptr && std::string(backend) == "postgres";
}

}  // namespace server_testing
