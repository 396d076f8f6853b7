#pragma once
// Which store the server tests run on: SQLite files (the default) or, when HOSERUSH_TEST_POSTGRES
// names a cluster (a libpq connection string; ctest starts a throwaway one in the build folder),
// fresh databases on it.
#include <filesystem>
#include <string>

#include "hoserush/server/server.hpp"

namespace hrtest {

bool OnPostgres();
// A PostgreSQL connection string rather than a file path.
bool IsPostgresAddress(const std::string& address);
// Points the settings at the store `address` names.
void UseStore(hoserush::server::Settings& settings, const std::string& address);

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
