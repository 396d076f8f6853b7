-- Payouts go through an outbox: a lease per worker, a backoff and the last answer.
ALTER TABLE payouts ADD COLUMN lease_owner TEXT NOT NULL DEFAULT '';
ALTER TABLE payouts ADD COLUMN lease_until_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE payouts ADD COLUMN next_attempt_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE payouts ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE payouts ADD COLUMN last_error TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS payouts_pending ON payouts(status, next_attempt_ms, id);
CREATE INDEX IF NOT EXISTS payouts_by_player ON payouts(player_id, id);
