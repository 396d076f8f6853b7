#pragma once
// Which store the server tests run on: SQLite files (the default) or, when HOSERUSH_TEST_POSTGRES
// names a cluster (a libpq connection string; ctest starts a throwaway one in the build folder),
// fresh databases on it.
#include <filesystem>
#include <memory>
#include <string>

#include "hoserush/server/server.hpp"

namespace hoserush::server {
class Store;
}

namespace hrtest {

bool OnPostgres();
// A PostgreSQL connection string rather than a file path.
bool IsPostgresAddress(const std::string& address);
// Points the settings at the store `address` names.
void UseStore(hoserush::server::Settings& settings, const std::string& address);

// The store `address` names, opened straight (no server), with that many connections.
std::unique_ptr<hoserush::server::Store> OpenTestStore(const std::string& address,
                                                       int connections = 4);
// Everything the database keeps, as bytes (a SQLite file and its log) or as the text of every
// row and the database's files (PostgreSQL), for scans for what must never be kept in the clear.
std::string StoredBytes(const std::string& address);

// A fresh, empty database: a file under `dir`, or a database of its own on the cluster, dropped
// with this object.
class TestDatabase {
public:
    TestDatabase(const std::filesystem::path& dir, const std::string& name);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;
    const std::string& address() const { return address_; }

private:
    std::string address_;
    std::string postgres_name_;  // empty for a file
};

}  // namespace hrtest
