-- No call reads the ledger by player, and the index by player cost each credit an index entry
-- and its log record on a page of that player's. A player's entries are still found by a scan.
DROP INDEX IF EXISTS ledger_by_player;
