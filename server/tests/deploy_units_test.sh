#!/usr/bin/env bash
# The sample systemd units in deploy/: each one waits for its program's READY=1 (Type=notify) and
# systemd's own review of its sandbox rates it 3.0 or lower. Offline: nothing is started.
#   deploy_units_test.sh DEPLOY_DIR      exit 77 (skipped) without systemd-analyze
set -euo pipefail
deploy=$1
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze (scripts/install-deps)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for unit in "$deploy"/*.service; do
    name=$(basename "$unit")
    grep -qx 'Type=notify' "$unit" || { echo "$name: not Type=notify"; fail=1; }
    cp "$unit" "$work/"
    review=$(systemd-analyze security --offline=true --no-pager "$work/$name" 2>&1) || true
    score=$(sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$review")
    if [ -z "$score" ]; then
        echo "$name: systemd-analyze gave no exposure level:"
        echo "$review"
        fail=1
    elif awk -v s="$score" 'BEGIN { exit !(s > 3.0) }'; then
        echo "$name: exposure $score, above 3.0:"
        grep '✗' <<<"$review" || true
        fail=1
    else
        echo "$name: exposure $score"
    fi
done
exit $fail
