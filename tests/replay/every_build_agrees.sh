#!/usr/bin/env bash
# The committed bot run replays to its expected score with every verifier built in this
# checkout: the release (window) build in build/, and build/debug and build/sanitize when they
# are there. CI builds only the first; a developer who builds the others gets them checked too.
# Usage: every_build_agrees.sh SOURCE_DIR THIS_VERIFY
set -uo pipefail
src=$1 own=$2
fixture=$src/tests/replay/fixtures/bot_run.json
expected=$(python3 -c 'import json,sys; e=json.load(open(sys.argv[1])); print(e["score"], e["frames"])' \
  "$src/tests/replay/fixtures/bot_run.expected.json")
fail=0
declare -A seen
for verify in "$own" "$src"/build/bin/hoserush-verify "$src"/build/*/bin/hoserush-verify; do
  [ -x "$verify" ] || continue
  real=$(realpath "$verify")
  [ -n "${seen[$real]+x}" ] && continue
  seen[$real]=1
  answer=$("$verify" --any-build --recipe "$fixture" 2>&1)
  got=$(python3 -c 'import json,sys; a=json.loads(sys.argv[1]); print(a["score"], a["frames"])' \
    "$answer" 2>/dev/null || echo "no answer")
  echo "$verify: $answer"
  [ "$got" = "$expected" ] || { echo "FAIL: $verify made '$got', expected '$expected'"; fail=1; }
done
exit $fail
