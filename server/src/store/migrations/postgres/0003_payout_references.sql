-- A payout's reference was "payout-" and its id, and ids come back after a restore from an older
-- backup; new payouts get random references. The old ones keep theirs: a pending payout is asked
-- for again by the reference it was first sent with.
ALTER TABLE payouts ADD COLUMN reference TEXT NOT NULL DEFAULT '';
UPDATE payouts SET reference = 'payout-' || id;
CREATE UNIQUE INDEX payouts_by_reference ON payouts(reference);
