-- No call reads the ledger by player, and the index by player cost each credit a page of its own
-- in every commit (each player's entries sit on a leaf of their own): two thirds of the log's
-- frames under a storm of credits. A player's entries are still found by a scan.
DROP INDEX IF EXISTS ledger_by_player;
