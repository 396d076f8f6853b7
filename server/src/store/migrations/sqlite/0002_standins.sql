-- The development stand-ins: realtime directory, ZEBEDEE login, wallet.
CREATE TABLE IF NOT EXISTS directory(
    path TEXT PRIMARY KEY,
    body TEXT NOT NULL,
    updated_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dev_oauth_codes(
    code_hash TEXT PRIMARY KEY,
    client_id TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    code_challenge TEXT NOT NULL,
    gamertag TEXT NOT NULL,
    email TEXT NOT NULL,
    expires_ms INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS dev_oauth_tokens(
    token_hash TEXT PRIMARY KEY,
    gamertag TEXT NOT NULL,
    email TEXT NOT NULL,
    expires_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dev_wallet_tokens(
    token_hash TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    expires_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dev_wallet_deposits(
    reference TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    symbol TEXT NOT NULL,
    amount INTEGER NOT NULL,
    at_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS dev_wallet_deposits_by_account ON dev_wallet_deposits(account, symbol);
