-- Display names are compared by their NFKC case folding; the keys kept so far were only
-- lower-cased ("STRASSE" and "straße" were two names). Only the server folds, so this asks it to
-- make the keys again when it opens the store: in the order the players registered, the first of
-- names that became one keeps it, and each other player loses the name (the game asks for one
-- at the next login) and is listed here with the player who kept it.
CREATE TABLE IF NOT EXISTS display_name_resets(
    player_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    kept_by TEXT NOT NULL,
    at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS display_name_keys_pending(rule INTEGER PRIMARY KEY);
INSERT OR IGNORE INTO display_name_keys_pending(rule) VALUES (1);
