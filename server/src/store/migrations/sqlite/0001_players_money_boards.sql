-- The product's tables as the first numbered version left them.
CREATE TABLE IF NOT EXISTS players(
    id TEXT PRIMARY KEY,
    custom_id TEXT NOT NULL UNIQUE,
    display_name TEXT,
    display_name_key TEXT UNIQUE,
    referred_by TEXT,
    created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
    ticket_hash TEXT PRIMARY KEY,
    player_id TEXT NOT NULL,
    expires_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions(expires_ms);
CREATE TABLE IF NOT EXISTS balances(
    player_id TEXT NOT NULL,
    currency TEXT NOT NULL,
    amount INTEGER NOT NULL CHECK (amount >= 0),
    PRIMARY KEY (player_id, currency)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS ledger(
    id INTEGER PRIMARY KEY,
    player_id TEXT NOT NULL,
    currency TEXT NOT NULL,
    amount INTEGER NOT NULL,
    reason TEXT NOT NULL,
    at_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS ledger_by_player ON ledger(player_id, currency);
CREATE TABLE IF NOT EXISTS daily_usage(
    player_id TEXT NOT NULL,
    rule TEXT NOT NULL,
    day INTEGER NOT NULL,
    amount INTEGER NOT NULL,
    calls INTEGER NOT NULL,
    PRIMARY KEY (player_id, rule, day)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS withdraw_counters(
    player_id TEXT PRIMARY KEY,
    day INTEGER NOT NULL,
    amount INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS payouts(
    id INTEGER PRIMARY KEY,
    player_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    destination TEXT NOT NULL,
    currency TEXT NOT NULL,
    amount INTEGER NOT NULL,
    status TEXT NOT NULL,
    provider_reference TEXT NOT NULL DEFAULT '',
    created_ms INTEGER NOT NULL,
    finished_ms INTEGER);
CREATE TABLE IF NOT EXISTS payout_account_days(
    account TEXT NOT NULL,
    day INTEGER NOT NULL,
    amount INTEGER NOT NULL,
    PRIMARY KEY (account, day)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS statistics(
    name TEXT NOT NULL,
    period INTEGER NOT NULL,
    player_id TEXT NOT NULL,
    value INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL,
    PRIMARY KEY (name, period, player_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS statistics_by_rank ON statistics(name, period, value DESC, seq);
CREATE INDEX IF NOT EXISTS statistics_by_seq ON statistics(name, period, seq);
CREATE TABLE IF NOT EXISTS display_names_version(
    id INTEGER PRIMARY KEY CHECK (id = 0),
    version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS boards(
    name TEXT NOT NULL,
    period INTEGER NOT NULL,
    version INTEGER NOT NULL,
    next_seq INTEGER NOT NULL,
    PRIMARY KEY (name, period)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS enrolments(
    period INTEGER NOT NULL,
    player_id TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    PRIMARY KEY (period, player_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS tournament_settlements(
    period INTEGER PRIMARY KEY,
    winner TEXT,
    prize INTEGER NOT NULL,
    at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS items(
    item_instance_id TEXT PRIMARY KEY,
    player_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    item_class TEXT NOT NULL,
    display_name TEXT NOT NULL,
    annotation TEXT NOT NULL,
    purchase_ms INTEGER NOT NULL,
    catalog_version TEXT NOT NULL,
    unit_price INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS items_by_player ON items(player_id, purchase_ms);
CREATE TABLE IF NOT EXISTS follows(
    player_id TEXT NOT NULL,
    name TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    PRIMARY KEY (player_id, name)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS events(
    id INTEGER PRIMARY KEY,
    player_id TEXT NOT NULL,
    name TEXT NOT NULL,
    at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS linked_accounts(
    player_id TEXT PRIMARY KEY,
    gamertag TEXT NOT NULL,
    email TEXT NOT NULL,
    linked_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS linked_accounts_by_tag ON linked_accounts(gamertag COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS idempotent_answers(
    player_id TEXT NOT NULL,
    key TEXT NOT NULL,
    request_hash TEXT NOT NULL,
    body TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    PRIMARY KEY (player_id, key)) WITHOUT ROWID;
