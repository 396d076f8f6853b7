-- A device logs in as the player it was made with (`players.custom_id_hash`) unless it took an
-- older player over through the linked ZEBEDEE account: then it is listed here with the player it
-- logs in as now.
CREATE TABLE IF NOT EXISTS moved_devices(
    custom_id_hash TEXT PRIMARY KEY,
    player_id TEXT NOT NULL,
    moved_ms INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS moved_devices_by_player ON moved_devices(player_id);
