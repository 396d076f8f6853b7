-- Tournament runs: the seed handed out, the score and recipe uploaded, and the verifiers' queue.
-- `replayed` is -1 until a replay has made a score.
CREATE TABLE IF NOT EXISTS tournament_runs (
    id TEXT PRIMARY KEY,
    player_id TEXT NOT NULL,
    seed BIGINT NOT NULL,
    started_ms BIGINT NOT NULL,
    status TEXT NOT NULL,
    score BIGINT NOT NULL DEFAULT 0,
    replayed BIGINT NOT NULL DEFAULT -1,
    build TEXT NOT NULL DEFAULT '',
    recipe TEXT NOT NULL DEFAULT '',
    uploaded_ms BIGINT NOT NULL DEFAULT 0,
    lease_owner TEXT NOT NULL DEFAULT '',
    lease_until_ms BIGINT NOT NULL DEFAULT 0,
    attempts BIGINT NOT NULL DEFAULT 0,
    reason TEXT NOT NULL DEFAULT '',
    finished_ms BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS tournament_runs_queue ON tournament_runs(status, build, uploaded_ms);
CREATE INDEX IF NOT EXISTS tournament_runs_by_player ON tournament_runs(player_id, started_ms);
