/*
 * Runs the cluster script as a child process to start a cluster and read its URL, and runs it
 * again to stop that cluster on destruction, with one log for both.
 */
#include "postgres_cluster.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "child_process.hpp"
#include "cores.hpp"

namespace hrbench {

PostgresCluster::PostgresCluster(const std::filesystem::path& dir, const std::string& cpus)
    : dir_(dir.string()) {
    ChildProcess start(OnCores(cpus, {HOSERUSH_POSTGRES_CLUSTER, "start", dir_, "--durable"}),
                       dir_ + ".log");
    url_ = start.ReadLine(std::chrono::seconds(120));
    if (start.Wait() != 0 || url_.empty())
        throw std::runtime_error("the PostgreSQL cluster did not start, see " + dir_ + ".log");
}

pid_t PostgresCluster::postmaster() const {
    std::ifstream in(std::filesystem::path(dir_) / "data" / "postmaster.pid");
    pid_t pid = 0;
    in >> pid;
    // Stays 0 when the file is missing or does not begin with a number.
    return pid;
}

PostgresCluster::~PostgresCluster() {
    ChildProcess({HOSERUSH_POSTGRES_CLUSTER, "stop", dir_}, dir_ + ".log").Wait();
}

}  // namespace hrbench
