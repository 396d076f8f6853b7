#pragma once
// The payout, run and verifier records as both stores select them: one column list and one reader
// each, so that a column's place in the SELECT and the field it fills cannot drift apart between
// them.
#include "store/store.hpp"

#define PAYOUT_COLUMNS                                                                      \
    "id, player_id, kind, destination, currency, amount, status, created_ms, lease_owner, " \
    "lease_until_ms, attempts, COALESCE(finished_ms, 0), last_error, reference"

#define RUN_COLUMNS                                                                          \
    "id, player_id, seed, started_ms, status, score, replayed, build, recipe, uploaded_ms, " \
    "lease_owner, lease_until_ms, attempts, reason, finished_ms"

// A verifier's row with the leases it holds at `NOW` (the placeholder of the current time).
#define VERIFIER_COLUMNS(NOW)                                                           \
    "v.name, (SELECT COUNT(*) FROM tournament_runs r WHERE r.status = 'verifying' AND " \
    "r.lease_owner = v.name AND r.lease_until_ms > " NOW "), v.lapses, v.lapsed_ms, v.seen_ms"

namespace hoserush::server {

// `Row` reads the i-th selected column with Text(i) and Int(i).
template <class Row>
PayoutRecord ReadPayoutRow(const Row& row) {
    PayoutRecord p;
    p.id = row.Int(0);
    p.player_id = row.Text(1);
    p.kind = row.Text(2);
    p.destination = row.Text(3);
    p.currency = row.Text(4);
    p.amount = row.Int(5);
    p.status = row.Text(6);
    p.created_ms = row.Int(7);
    p.lease_owner = row.Text(8);
    p.lease_until_ms = row.Int(9);
    p.attempts = row.Int(10);
    p.finished_ms = row.Int(11);
    p.last_error = row.Text(12);
    p.reference = row.Text(13);
    return p;
}

// A run not yet re-played has a negative `replayed` in the store.
template <class Row>
RunRecord ReadRunRow(const Row& row) {
    RunRecord r;
    r.id = row.Text(0);
    r.player_id = row.Text(1);
    r.seed = row.Int(2);
    r.started_ms = row.Int(3);
    r.status = row.Text(4);
    r.score = row.Int(5);
    if (row.Int(6) >= 0) r.replayed = row.Int(6);
    r.build = row.Text(7);
    r.recipe = row.Text(8);
    r.uploaded_ms = row.Int(9);
    r.lease_owner = row.Text(10);
    r.lease_until_ms = row.Int(11);
    r.attempts = row.Int(12);
    r.reason = row.Text(13);
    r.finished_ms = row.Int(14);
    return r;
}

template <class Row>
VerifierRecord ReadVerifierRow(const Row& row) {
    VerifierRecord v;
    v.name = row.Text(0);
    v.leases = row.Int(1);
    v.lapses = row.Int(2);
    v.lapsed_ms = row.Int(3);
    v.seen_ms = row.Int(4);
    return v;
}

}  // namespace hoserush::server
