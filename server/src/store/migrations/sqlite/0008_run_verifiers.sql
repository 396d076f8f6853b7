-- The verifiers, by the name each process gives itself in its claims: how many of its leases in a
-- row ran out without a verdict (a verdict sets it back to 0), when the last of them ran out, and
-- its last claim. A lapse no longer counts against the run: it goes back to the queue.
CREATE TABLE IF NOT EXISTS run_verifiers (
    name TEXT PRIMARY KEY,
    lapses INTEGER NOT NULL DEFAULT 0,
    lapsed_ms INTEGER NOT NULL DEFAULT 0,
    seen_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS run_verifiers_seen ON run_verifiers(seen_ms);
-- Runs refused only because their leases ran out too often were judged by no replay: queued again.
UPDATE tournament_runs SET status = 'queued', reason = '', finished_ms = 0, lease_until_ms = 0
    WHERE status = 'refused' AND reason LIKE 'No replay finished in % claims.';
