#pragma once
// A PostgreSQL cluster of the benchmark's own, durable (fsync and synchronous commits on), started
// by scripts/postgres-cluster in `dir` on `cpus` (a CpuList; empty: anywhere) and stopped with
// this object. Throws when it does not start; its log is `dir`.log.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace hrbench {

class PostgresCluster {
public:
    PostgresCluster(const std::filesystem::path& dir, const std::string& cpus);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;
    const std::string& url() const { return url_; }
    // The postmaster's process id, from the data folder's postmaster.pid.
    pid_t postmaster() const;

private:
    std::string dir_, url_;
};

}  // namespace hrbench
