#!/usr/bin/env bash
# The game's bot plays a weekly tournament headless against the embedded backend and writes the
# run's recipe; hoserush-verify must find the score the game showed, in the frames it played.
# Then recipe files that are cut short, huge, nested too deep, of another build or out of frame
# order: each is one line on stderr and exit status 1, never a crash.
# Usage: bot_run_replays.sh HOSERUSH HOSERUSH_VERIFY
set -uo pipefail
game=$1 verify=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
complain() { echo "FAIL: $1"; fail=1; }

if ! "$game" --headless --bot --tournament weekly --data-dir "$dir/data" --recipe "$dir/run.json" \
    >"$dir/game.log" 2>&1; then
  tail -5 "$dir/game.log"
  complain "the game's tournament run did not finish with a recipe"
  exit 1
fi
shown=$(sed -n 's/^tournament weekly: score \([0-9]*\)$/\1/p' "$dir/game.log")
answer=$("$verify" --recipe "$dir/run.json") || complain "the verifier refused the game's recipe"
echo "game: score $shown; verifier: $answer"
[[ $answer =~ \"score\":([0-9]+) ]] && replayed=${BASH_REMATCH[1]} || replayed=none
[ "$replayed" = "$shown" ] || complain "the game showed $shown, the replay made $replayed"
[ "${shown:-0}" -gt 0 ] || complain "the bot put no fire out in its run"

# Bad recipe files, made from the game's own (one line of JSON).
text=$(cat "$dir/run.json")
printf '%s' "${text:0:${#text}/3}" >"$dir/truncated.json"
{ printf '%s' "$text"; head -c $((9 << 20)) /dev/zero | tr '\0' ' '; } >"$dir/huge.json"
sed 's/"build":"[^"]*"/"build":"hoserush-0.0.0-0123456789abcdef"/' "$dir/run.json" \
  >"$dir/other_build.json"
# Nested far deeper than any recipe, well within the size bound: a reader that walks it breaks.
{ printf '{"x":'; head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'
  printf ',%s' "${text:1}"; } >"$dir/deep.json"
# The first event moved past the second.
sed 's/"events":\[\[[0-9]*,/"events":[[7000,/' "$dir/run.json" >"$dir/out_of_order.json"
check_refused() {
  local file=$1 expect=$2 err status
  err=$("$verify" --recipe "$dir/$file" 2>&1 >/dev/null)
  status=$?
  [ $status -eq 1 ] || complain "$file: exit status $status, not 1"
  [[ $err == *"$expect"* ]] || complain "$file: '$err' does not say '$expect'"
  echo "$file: $err"
}
check_refused truncated.json "recipe: the text is not well-formed JSON"
check_refused huge.json "bytes, more than 8388608"
check_refused other_build.json "recipe of build hoserush-0.0.0-0123456789abcdef; this is build"
check_refused out_of_order.json "(events must be in frame order)"
check_refused deep.json "recipe: the text is nested deeper than 64 levels"
check_refused missing.json "cannot read"
exit $fail
