-- The development stand-ins: realtime directory, ZEBEDEE login, wallet.
CREATE TABLE directory(
    path TEXT PRIMARY KEY,
    body TEXT NOT NULL,
    updated_ms BIGINT NOT NULL);
CREATE TABLE dev_oauth_codes(
    code_hash TEXT PRIMARY KEY,
    client_id TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    code_challenge TEXT NOT NULL,
    gamertag TEXT NOT NULL,
    email TEXT NOT NULL,
    expires_ms BIGINT NOT NULL,
    used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE dev_oauth_tokens(
    token_hash TEXT PRIMARY KEY,
    gamertag TEXT NOT NULL,
    email TEXT NOT NULL,
    expires_ms BIGINT NOT NULL);
CREATE TABLE dev_wallet_tokens(
    token_hash TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    expires_ms BIGINT NOT NULL);
CREATE TABLE dev_wallet_deposits(
    reference TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    symbol TEXT NOT NULL,
    amount BIGINT NOT NULL,
    at_ms BIGINT NOT NULL);
CREATE INDEX dev_wallet_deposits_by_account ON dev_wallet_deposits(account, symbol);
