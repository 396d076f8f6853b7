-- Settlements were once of weeks only, keyed by the week. The days and months of the weeks settled
-- then count as settled without a prize, so that daily and monthly prizes are never paid back.
ALTER TABLE tournament_settlements RENAME TO tournament_settlements_of_weeks;
CREATE TABLE tournament_settlements(
    kind TEXT NOT NULL,
    period INTEGER NOT NULL,
    winner TEXT,
    prize INTEGER NOT NULL,
    at_ms INTEGER NOT NULL,
    PRIMARY KEY (kind, period)) WITHOUT ROWID;
INSERT INTO tournament_settlements(kind, period, winner, prize, at_ms)
    SELECT 'weekly', period, winner, prize, at_ms FROM tournament_settlements_of_weeks;
WITH week_days(n) AS (VALUES (0), (1), (2), (3), (4), (5), (6))
INSERT OR IGNORE INTO tournament_settlements(kind, period, winner, prize, at_ms)
    SELECT 'daily', w.period + 86400 * d.n, NULL, 0, w.at_ms
    FROM tournament_settlements_of_weeks w, week_days d;
WITH week_days(n) AS (VALUES (0), (1), (2), (3), (4), (5), (6))
INSERT OR IGNORE INTO tournament_settlements(kind, period, winner, prize, at_ms)
    SELECT 'monthly',
           CAST(strftime('%s', w.period + 86400 * d.n, 'unixepoch', 'start of month') AS INTEGER),
           NULL, 0, w.at_ms
    FROM tournament_settlements_of_weeks w, week_days d;
DROP TABLE tournament_settlements_of_weeks;
