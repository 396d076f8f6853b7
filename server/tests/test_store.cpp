/*
 * Lets the same tests run on SQLite or PostgreSQL, chosen by the HOSERUSH_TEST_POSTGRES
 * environment variable. TestDatabase makes an address, and that one string then carries the
 * choice: UseStore, OpenTestStore and StoredBytes look at its prefix, not at the environment. On
 * PostgreSQL each TestDatabase creates its own database and drops it at the end; on SQLite it only
 * names a file in the given directory.
 */
#include "test_store.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pqxx/pqxx>
#include <random>

#include "store/store.hpp"

namespace hrtest {
namespace {

// An unset variable and an empty one both mean SQLite. TestDatabase appends " dbname=..." to the
// value, so it must be in libpq's key=value form, and it must begin with "host=" to be recognised
// below.
std::string Cluster() {
    const char* cluster = std::getenv("HOSERUSH_TEST_POSTGRES");
    return cluster ? cluster : "";
}

}  // namespace

bool OnPostgres() {
    return !Cluster().empty();
}

bool IsPostgresAddress(const std::string& address) {
    return address.rfind("host=", 0) == 0 || address.rfind("postgres", 0) == 0;
}

// Sets one address and clears the other, so a value left in the settings cannot compete with it.
void UseStore(hoserush::server::Settings& settings, const std::string& address) {
    if (IsPostgresAddress(address)) {
        settings.db_url = address;
        settings.db_path.clear();
    } else {
        settings.db_path = address;
        settings.db_url.clear();
    }
}

std::unique_ptr<hoserush::server::Store> OpenTestStore(const std::string& address,
                                                       int connections) {
    if (IsPostgresAddress(address))
        return hoserush::server::OpenPostgresStore({address, connections});
    return hoserush::server::OpenSqliteStore({address, connections, "normal"});
}

// Gathers what the database holds as raw bytes, so a test can search them for a value that should
// or should not be stored.
std::string StoredBytes(const std::string& address) {
    std::string all;
    if (IsPostgresAddress(address)) {
        pqxx::connection c(address);
        pqxx::nontransaction tx(c);
        for (const auto& table :
             tx.exec("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"))
            for (const auto& row :
                 tx.exec("SELECT t::text FROM " + tx.quote_name(table[0].c_str()) + " t"))
                all.append(row[0].c_str()).append("\n");
        // And the database's files as a base backup would copy them: what rows no longer show
        // (a dropped column, an old row version) is still there.
        tx.exec("CHECKPOINT");
        // The checkpoint has just written changed pages out of memory, so these files are current.
        // They are read directly, so the cluster must run on this machine with files this process
        // may read.
        const std::filesystem::path files =
            std::filesystem::path(tx.exec1("SHOW data_directory")[0].c_str()) / "base" /
            tx.exec1("SELECT oid::text FROM pg_database WHERE datname = current_database()")[0]
                .c_str();
        for (const auto& entry : std::filesystem::directory_iterator(files)) {
            std::ifstream file(entry.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return all;
    }
    // In WAL mode recent commits may still be only in the "-wal" file. If that file is absent, the
    // stream reads as empty.
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream file(address + suffix, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return all;
}

TestDatabase::TestDatabase(const std::filesystem::path& dir, const std::string& name) {
    if (!OnPostgres()) {
        address_ = (dir / (name + ".db")).string();
        return;
    }
    static std::atomic<int> counter{0};
    std::random_device random;
    // The counter separates databases within a process, the pid separates processes, and the
    // random part covers a reused pid. A name like "t4242_0_731905" needs no quoting in SQL.
    postgres_name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                     std::to_string(random() % 1000000);
    pqxx::connection admin(Cluster());
    // CREATE DATABASE cannot run inside a transaction block, hence nontransaction.
    pqxx::nontransaction(admin).exec("CREATE DATABASE " + postgres_name_);
    // A later key of a libpq connection string overrides an earlier one.
    address_ = Cluster() + " dbname=" + postgres_name_;
}

TestDatabase::~TestDatabase() {
    // The name is set only on PostgreSQL; a SQLite file is left to the owner of its directory.
    if (postgres_name_.empty()) return;
    try {
        pqxx::connection admin(Cluster());
        // FORCE ends sessions that are still connected, which would otherwise make the drop fail.
        pqxx::nontransaction(admin).exec("DROP DATABASE IF EXISTS " + postgres_name_ +
                                         " WITH (FORCE)");
    } catch (const std::exception&) {
        // The cluster is thrown away after the run anyway.
    }
}

}  // namespace hrtest
