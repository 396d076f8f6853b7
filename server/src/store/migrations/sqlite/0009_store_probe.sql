-- One row that /ready rewrites when a write has failed, to learn whether commits go through
-- again: a write that reaches the disk and changes nothing a player sees.
CREATE TABLE IF NOT EXISTS store_probe (
    id INTEGER PRIMARY KEY,
    at_ms INTEGER NOT NULL
);
