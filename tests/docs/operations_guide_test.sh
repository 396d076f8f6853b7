#!/usr/bin/env bash
# The operator's guide (docs/operations.md) run as written: each block marked
# `<!-- guide-test: NAME -->` is taken out of the guide and run, with the machine's paths rooted
# in a folder of the test's own (/etc/hoserush becomes ROOT/etc/hoserush, and so on) and the
# service's user the one running the test; nothing else of a command changes, so the guide cannot
# drift from what is tested. In between, a player's logins check what each step promised: three
# instances ready, never more than one down while they restart one at a time, a backup that a
# restore brings back as it was, and a restore that works a second time.
#   operations_guide_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$(realpath "$1")
build=$(realpath "$2")
guide="$source/docs/operations.md"
root=$(mktemp -d)
log="$root/instances.log"
instances=""
cleanup() {
    if [ -n "$instances" ] && kill -0 "$instances" 2>/dev/null; then
        kill -TERM "$instances"
        wait "$instances" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT
fail() {
    echo "guide test: $*" >&2
    [ -f "$log" ] && grep -v 'hoserush-server: [A-Z]* /' "$log" | tail -n 20 >&2
    exit 1
}

# The commands of the guide's block NAME, rooted.
block() {
    local text
    text=$(awk -v want="<!-- guide-test: $1 -->" '
        index($0, want) { found = 1; next }
        found == 1 && /^[[:space:]]*```sh[[:space:]]*$/ {
            found = 2; match($0, /^[[:space:]]*/); indent = RLENGTH; next }
        found == 2 && /^[[:space:]]*```[[:space:]]*$/ { exit }
        found == 2 { print substr($0, indent + 1) }' "$guide")
    [ -n "$text" ] || fail "the guide has no block \"$1\""
    printf '%s\n' "$text" | sed \
        -e "s|/etc/hoserush|$root/etc/hoserush|g" \
        -e "s|/var/lib/hoserush|$root/var/lib/hoserush|g" \
        -e "s|/var/backups/hoserush|$root/var/backups/hoserush|g" \
        -e "s|/etc/ssl/hoserush|$root/etc/ssl/hoserush|g" \
        -e "s|/usr/local|$root/usr/local|g" \
        -e "s|-o hoserush -g hoserush|-o $(id -un) -g $(id -gn)|g" \
        -e "s|cmake --install build |cmake --install $build |g"
}
step() {
    echo "guide test: $1"
    eval "$(block "$1")" >>"$log" 2>&1 || fail "the guide's step \"$1\" failed"
}
# Until the instances' log has said it `count` times.
await_line() {  # text count
    for _ in $(seq 600); do
        [ "$(grep -c "$1" "$log" || true)" -ge "$2" ] && return 0
        sleep 0.1
    done
    fail "no \"$1\" (${2}th) from run-instances"
}

cd "$source"
step install
# The machine the test shares: the sample's ports may be taken, and its store goes in the root.
addresses=()
for conf in "$root"/etc/hoserush/*.conf; do
    # Below the ephemeral range, where no client's own end of a connection can hold the port.
    port=$((20000 + RANDOM % 10000))
    while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    sed -i -e "s|^listen = .*|listen = \"127.0.0.1:$port\"|" \
        -e "s|/var/lib/hoserush|$root/var/lib/hoserush|g" "$conf"
    addresses+=("127.0.0.1:$port")
done
[ ${#addresses[@]} -eq 3 ] || fail "the guide installed ${#addresses[@]} instance files, not 3"

login() {  # address custom_id create: the status
    curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
        -d "{\"custom_id\": \"$2\", \"create_account\": $3}" "http://$1/v1/login/custom-id"
}
expect_player() {  # custom_id status: on every instance
    for a in "${addresses[@]}"; do
        [ "$(login "$a" "$1" false)" = "$2" ] || fail "$1 on $a: not $2"
    done
}
ready_count() {
    local n=0
    for a in "${addresses[@]}"; do
        [ "$(curl -s --max-time 1 "http://$a/ready")" = ready ] && n=$((n + 1))
    done
    echo "$n"
}

# The sample nginx.conf passes `nginx -t` once the guide's certificate is there (in a main file of
# the test's own: the machine's nginx is left alone).
step certificate
if command -v nginx >/dev/null; then
    mkdir -p "$root/nginx/logs"
    sed -e "s|/etc/ssl/hoserush|$root/etc/ssl/hoserush|g" -e "s|/var/log/nginx|$root/nginx/logs|g" \
        deploy/nginx.conf >"$root/nginx/hoserush.conf"
    printf 'pid %s;\nerror_log %s;\nevents {}\nhttp {\n    include %s;\n}\n' \
        "$root/nginx/nginx.pid" "$root/nginx/logs/error.log" "$root/nginx/hoserush.conf" \
        >"$root/nginx/nginx.conf"
    nginx -t -q -p "$root/nginx" -c "$root/nginx/nginx.conf" >>"$log" 2>&1 ||
        fail "nginx -t fails on the sample with the guide's certificate"
fi

step state
step trial-start
await_line 'instances ready' 1
[ "$(login "${addresses[0]}" before-the-backup true)" = 200 ] || fail "no login on the trial"
expect_player before-the-backup 200

step sqlite-backup
[ "$(login "${addresses[1]}" after-the-backup true)" = 200 ] || fail "no login after the backup"

# One at a time: while they restart, at least two of the three answer /ready at every look.
(while :; do ready_count; sleep 0.1; done) >"$root/ready.counts" 2>/dev/null &
watcher=$!
step trial-restart
await_line 'rolling restart done' 1
kill "$watcher"
wait "$watcher" 2>/dev/null || true
[ "$(grep -c 'restarted$' "$log")" -eq 3 ] || fail "not each instance restarted once"
fewest=$(sort -n "$root/ready.counts" | head -n 1)
[ "${fewest:-0}" -ge 2 ] || fail "at one moment only ${fewest:-0} of 3 instances were ready"
expect_player before-the-backup 200
expect_player after-the-backup 200

# Back to the copy, and later to a copy of the restored store: the second restore adds its
# placeholder payout beside the first one's.
step trial-stop
step sqlite-restore
step sqlite-move-ids
step trial-start
await_line 'instances ready' 2
expect_player before-the-backup 200
expect_player after-the-backup 404
step sqlite-backup
[ "$(login "${addresses[2]}" after-the-second-backup true)" = 200 ] || fail "no login after it"
step trial-stop
step sqlite-restore
step sqlite-move-ids
step trial-start
await_line 'instances ready' 3
expect_player before-the-backup 200
expect_player after-the-second-backup 404
placeholders=$(sqlite3 "$root/var/lib/hoserush/hoserush.db" \
    "SELECT COUNT(*) FROM payouts WHERE status = 'void'")
[ "$placeholders" = 2 ] || fail "$placeholders placeholder payouts after two restores, not 2"
step trial-stop
echo "guide test: the guide's steps ran as written"
