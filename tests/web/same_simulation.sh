#!/usr/bin/env bash
# The native verifier and the WebAssembly replay under node play the same recipes to the same
# state every frame: the committed bot run, and a run the game's bot plays now (so a recipe of
# this very build). The first frame where they part is named.
# Usage: same_simulation.sh HOSERUSH_VERIFY NODE HOSERUSH_REPLAY_JS HOSERUSH FIXTURE
set -uo pipefail
verify=$1 node=$2 replay=$3 game=$4 fixture=$5
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
complain() { echo "FAIL: $1"; fail=1; }

# Plays one recipe both ways; --any-build as the fixture may be of an older build.
compare() {
  local name=$1 recipe=$2 native web pid
  # Both at once: the WebAssembly side takes the longer.
  "$verify" --recipe "$recipe" --any-build --state-hashes "$dir/$name.native" \
    >"$dir/$name.native.out" &
  pid=$!
  web=$("$node" "$replay" --recipe "$recipe" --any-build --state-hashes "$dir/$name.web") ||
    { complain "$name: the WebAssembly replay refused it"; wait $pid; return; }
  wait $pid || { complain "$name: the native verifier refused it"; return; }
  native=$(cat "$dir/$name.native.out")
  echo "$name: native $native; WebAssembly $web"
  [ "$native" = "$web" ] || complain "$name: the answers differ"
  local frames
  frames=$(wc -l <"$dir/$name.native")
  [ "$frames" -gt 1000 ] || complain "$name: only $frames frames hashed"
  if ! cmp -s "$dir/$name.native" "$dir/$name.web"; then
    complain "$name: the states part at frame $(diff "$dir/$name.native" "$dir/$name.web" |
      sed -n 's/^< \([0-9]*\) .*/\1/p' | head -1)"
  else
    echo "$name: $frames frames, the same state every frame"
  fi
}

[ "$("$verify" --build)" = "$("$node" "$replay" --build)" ] ||
  complain "the builds' ids differ: $("$verify" --build), $("$node" "$replay" --build)"
compare fixture "$fixture"
if "$game" --headless --bot --tournament weekly --data-dir "$dir/data" --recipe "$dir/bot.json" \
    >"$dir/game.log" 2>&1; then
  compare bot_run "$dir/bot.json"
else
  tail -5 "$dir/game.log"
  complain "the game's bot run wrote no recipe"
fi
exit $fail
