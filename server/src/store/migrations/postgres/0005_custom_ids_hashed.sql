-- A device identifier is the only credential of its player's login: the store keeps its SHA-256
-- (lower-case hex, as the login hashes it), never the identifier. sha256() is built into
-- PostgreSQL 11 and later; no extension is needed. The table is made anew rather than given a
-- column and the old one dropped: a dropped column's values stay in the table's files until every
-- row is written again, and so in every base backup; the old table's files go with it.
CREATE TABLE players_keyed_by_hash(
    id TEXT PRIMARY KEY,
    custom_id_hash TEXT NOT NULL UNIQUE,
    display_name TEXT,
    display_name_key TEXT UNIQUE,
    referred_by TEXT,
    created_ms BIGINT NOT NULL);
INSERT INTO players_keyed_by_hash(id, custom_id_hash, display_name, display_name_key, referred_by,
                                  created_ms)
    SELECT id, encode(sha256(convert_to(custom_id, 'UTF8')), 'hex'), display_name,
           display_name_key, referred_by, created_ms
    FROM players;
DROP TABLE players;
ALTER TABLE players_keyed_by_hash RENAME TO players;
ALTER TABLE players RENAME CONSTRAINT players_keyed_by_hash_pkey TO players_pkey;
ALTER TABLE players RENAME CONSTRAINT players_keyed_by_hash_custom_id_hash_key
    TO players_custom_id_hash_key;
ALTER TABLE players RENAME CONSTRAINT players_keyed_by_hash_display_name_key_key
    TO players_display_name_key_key;
