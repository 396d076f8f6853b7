-- A device identifier is the only credential of its player's login: the store keeps its SHA-256
-- (lower-case hex, as the login hashes it), never the identifier. SQLite cannot drop a UNIQUE
-- column, so the table is made anew; secure_delete blanks the old table's pages, so that neither
-- the file nor a backup of it keeps an identifier in the clear. sha256_hex() is the server's own,
-- registered on the connection that migrates.
PRAGMA secure_delete = ON;
CREATE TABLE players_keyed_by_hash(
    id TEXT PRIMARY KEY,
    custom_id_hash TEXT NOT NULL UNIQUE,
    display_name TEXT,
    display_name_key TEXT UNIQUE,
    referred_by TEXT,
    created_ms INTEGER NOT NULL);
INSERT INTO players_keyed_by_hash(id, custom_id_hash, display_name, display_name_key, referred_by,
                                  created_ms)
    SELECT id, sha256_hex(custom_id), display_name, display_name_key, referred_by, created_ms
    FROM players;
DROP TABLE players;
ALTER TABLE players_keyed_by_hash RENAME TO players;
