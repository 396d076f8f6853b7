#pragma once
// A disk that fills up and empties again under a running store, while reads go on. SQLite: the
// process's default file layer answers every write as a full disk does (SQLITE_FULL, what SQLite
// makes of ENOSPC). PostgreSQL: every commit that changed a row is refused with disk_full, as
// when the database server cannot extend a file.
#include <string>

namespace hrtest {

class FullDisk {
public:
    // Made before the store opens: SQLite's files take their layer when opened.
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // `db` names the store as the test server's db_path() does.
    void Fill(const std::string& db);
    void Free();

private:
    std::string db_;  // filled; empty while free
};

}  // namespace hrtest
