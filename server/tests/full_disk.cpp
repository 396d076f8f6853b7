/*
 * Makes database writes fail on demand, by one of two routes chosen from the store's address. For
 * SQLite, a layer registered as the default VFS wraps each file it opens and forwards calls to the
 * previous default, while one process-wide flag decides whether writes get through. For
 * PostgreSQL, SQL run against the database itself adds triggers and later drops them. The
 * constructor installs the layer whichever store is used, and the address remembered by a fill
 * tells the later release, explicit or from the destructor, which route to undo.
 */
#include "full_disk.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "support.hpp"

namespace hrtest {
namespace {

// Atomic because the test flips it while the store's threads may be inside Write.
std::atomic<bool> disk_full{false};

// SQLite's own file layer underneath, each call passed down but a write while the disk is full.
struct LayeredFile {
    // Must stay first: SQLite knows only the sqlite3_file pointer, and Below casts that same
    // address back to LayeredFile.
    sqlite3_file base;
    sqlite3_file* below;  // right after this struct, in the same allocation
};
sqlite3_vfs* lower = nullptr;
sqlite3_io_methods layered_methods;

sqlite3_file* Below(sqlite3_file* f) {
    return reinterpret_cast<LayeredFile*>(f)->below;
}

// Refuses before anything reaches the file below, so a refused write leaves no partial data there.
int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    if (disk_full.load()) return SQLITE_FULL;
    return Below(f)->pMethods->xWrite(Below(f), data, amount, offset);
}

int Close(sqlite3_file* f) {
    const int rc = Below(f)->pMethods->xClose(Below(f));
    f->pMethods = nullptr;
    return rc;
}

// Every other method goes straight down.
template <auto Member, class... A>
int Down(sqlite3_file* f, A... args) {
    // Looks the method up in this file's own table below on each call, so files with different
    // tables still reach the right one.
    return (Below(f)->pMethods->*Member)(Below(f), args...);
}

void FillMethods(const sqlite3_io_methods& m) {
    // Copying first keeps the version number of the table below, which tells SQLite which of the
    // later methods exist.
    layered_methods = m;
    layered_methods.xClose = Close;
    layered_methods.xWrite = Write;
    layered_methods.xRead = Down<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>;
    layered_methods.xTruncate = Down<&sqlite3_io_methods::xTruncate, sqlite3_int64>;
    layered_methods.xSync = Down<&sqlite3_io_methods::xSync, int>;
    layered_methods.xFileSize = Down<&sqlite3_io_methods::xFileSize, sqlite3_int64*>;
    layered_methods.xLock = Down<&sqlite3_io_methods::xLock, int>;
    layered_methods.xUnlock = Down<&sqlite3_io_methods::xUnlock, int>;
    layered_methods.xCheckReservedLock = Down<&sqlite3_io_methods::xCheckReservedLock, int*>;
    layered_methods.xFileControl = Down<&sqlite3_io_methods::xFileControl, int, void*>;
    layered_methods.xSectorSize = [](sqlite3_file* f) {
        return Below(f)->pMethods->xSectorSize(Below(f));
    };
    layered_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return Below(f)->pMethods->xDeviceCharacteristics(Below(f));
    };
    layered_methods.xShmMap = Down<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>;
    layered_methods.xShmLock = Down<&sqlite3_io_methods::xShmLock, int, int, int>;
    layered_methods.xShmBarrier = [](sqlite3_file* f) {
        Below(f)->pMethods->xShmBarrier(Below(f));
    };
    layered_methods.xShmUnmap = Down<&sqlite3_io_methods::xShmUnmap, int>;
    layered_methods.xFetch = Down<&sqlite3_io_methods::xFetch, sqlite3_int64, int, void**>;
    layered_methods.xUnfetch = Down<&sqlite3_io_methods::xUnfetch, sqlite3_int64, void*>;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* layered = reinterpret_cast<LayeredFile*>(f);
    // This room exists because InstallLayer adds the struct's size to szOsFile, the amount SQLite
    // allocates per file.
    layered->below = reinterpret_cast<sqlite3_file*>(layered + 1);
    const int rc = lower->xOpen(lower, name, layered->below, flags, out_flags);
    if (rc != SQLITE_OK || !layered->below->pMethods) {
        // Null methods tell SQLite that there is no open file here to close.
        f->pMethods = nullptr;
        return rc;
    }
    // The shared table is filled once, from the first file opened successfully; the static's
    // initialization also keeps concurrent opens from filling it twice.
    static const bool filled = (FillMethods(*layered->below->pMethods), true);
    (void)filled;
    f->pMethods = &layered_methods;
    return SQLITE_OK;
}

// The layer becomes the default of the process, once, before the store opens its files.
void InstallLayer() {
    static sqlite3_vfs layer = [] {
        // Looked up before registration; afterwards the default would be this layer, and Open
        // would call itself without end.
        lower = sqlite3_vfs_find(nullptr);
        if (!lower) throw std::runtime_error("SQLite has no default file layer");
        sqlite3_vfs v = *lower;
        v.zName = "hoserush-full-disk";
        v.szOsFile = static_cast<int>(sizeof(LayeredFile)) + lower->szOsFile;
        v.xOpen = Open;
        v.pNext = nullptr;
        return v;
    }();
    // The 1 makes the layer the default; being static, it registers once however many FullDisk
    // objects are made.
    static const bool registered = sqlite3_vfs_register(&layer, 1) == SQLITE_OK;
    if (!registered) throw std::runtime_error("cannot install the full-disk layer");
}

// On PostgreSQL: a deferred check on every table of the database, refused at the commit.
constexpr const char* kFillPostgres = R"sql(
CREATE OR REPLACE FUNCTION disk_is_full() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'could not extend file: No space left on device' USING ERRCODE = 'disk_full';
END $$;
DO $$
DECLARE t text;
BEGIN
    FOR t IN SELECT tablename FROM pg_tables WHERE schemaname = current_schema() LOOP
        EXECUTE format('CREATE CONSTRAINT TRIGGER disk_is_full AFTER INSERT OR UPDATE OR DELETE '
                       'ON %I DEFERRABLE INITIALLY DEFERRED FOR EACH ROW '
                       'EXECUTE FUNCTION disk_is_full()', t);
    END LOOP;
END $$;
)sql";
// IF EXISTS lets this pass over tables created after the fill, which carry no trigger. The
// function stays, and the next fill replaces it.
constexpr const char* kFreePostgres = R"sql(
DO $$
DECLARE t text;
BEGIN
    FOR t IN SELECT tablename FROM pg_tables WHERE schemaname = current_schema() LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS disk_is_full ON %I', t);
    END LOOP;
END $$;
)sql";

}  // namespace

FullDisk::FullDisk() {
    InstallLayer();
}

FullDisk::~FullDisk() {
    if (!db_.empty()) Free();
}

// For SQLite the path only selects the route: writes to every file opened through the layer fail.
// On PostgreSQL, a second fill without Free between them is refused, since the triggers already
// exist.
void FullDisk::Fill(const std::string& db) {
    if (IsPostgresAddress(db))
        DbExec(db, kFillPostgres);
    else
        disk_full = true;
    db_ = db;
}

void FullDisk::Free() {
    if (IsPostgresAddress(db_))
        DbExec(db_, kFreePostgres);
    else
        disk_full = false;
    db_.clear();
}

}  // namespace hrtest
