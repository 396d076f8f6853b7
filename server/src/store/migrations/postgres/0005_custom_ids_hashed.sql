-- A device identifier is the only credential of its player's login: the store keeps its SHA-256
-- (lower-case hex, as the login hashes it), never the identifier. sha256() is built into
-- PostgreSQL 11 and later; no extension is needed. A new column, filled and then made unique, so
-- that no identifier meets another's hash halfway through.
ALTER TABLE players ADD COLUMN custom_id_hash TEXT;
UPDATE players SET custom_id_hash = encode(sha256(convert_to(custom_id, 'UTF8')), 'hex');
ALTER TABLE players
    ALTER COLUMN custom_id_hash SET NOT NULL,
    ADD UNIQUE (custom_id_hash),
    DROP COLUMN custom_id;
