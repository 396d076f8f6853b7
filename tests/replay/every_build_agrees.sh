#!/usr/bin/env bash
# The committed bot run replays to its expected score with every verifier built in this
# checkout from the same sources (the same build id): the release (window) build in build/, and
# build/debug and build/sanitize when they are there and up to date. CI builds only the first; a
# developer who builds the others gets them checked too. A verifier of other sources is skipped.
# Usage: every_build_agrees.sh SOURCE_DIR THIS_VERIFY
set -uo pipefail
src=$1 own=$2
fixture=$src/tests/replay/fixtures/bot_run.json
# `"score": N, "frames": M` in either file, without a JSON tool.
score_and_frames() {
  [[ $1 =~ \"score\":\ *([0-9]+) ]] && local score=${BASH_REMATCH[1]} || return 1
  [[ $1 =~ \"frames\":\ *([0-9]+) ]] && echo "$score ${BASH_REMATCH[1]}"
}
expected=$(score_and_frames "$(cat "$src/tests/replay/fixtures/bot_run.expected.json")")
own_build=$("$own" --build)
fail=0
declare -A seen
for verify in "$own" "$src"/build/bin/hoserush-verify "$src"/build/*/bin/hoserush-verify; do
  [ -x "$verify" ] || continue
  real=$(realpath "$verify")
  [ -n "${seen[$real]+x}" ] && continue
  seen[$real]=1
  build=$("$verify" --build)
  if [ "$build" != "$own_build" ]; then
    echo "$verify: skipped, built from other sources ($build, this is $own_build)"
    continue
  fi
  answer=$("$verify" --any-build --recipe "$fixture" 2>&1)
  got=$(score_and_frames "$answer" || echo "no answer")
  echo "$verify: $answer"
  [ "$got" = "$expected" ] || { echo "FAIL: $verify made '$got', expected '$expected'"; fail=1; }
done
exit $fail
