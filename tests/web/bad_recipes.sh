#!/usr/bin/env bash
# The WebAssembly replay refuses what it cannot play as the native verifier does: one line on
# stderr naming the reason and status 1, never an abort (a parse error is thrown and caught,
# which needs the build's exceptions). Usage: bad_recipes.sh NODE HOSERUSH_REPLAY_JS FIXTURE
set -uo pipefail
node=$1 replay=$2 fixture=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
text=$(cat "$fixture")
printf '%s' "${text:0:${#text}/3}" >"$dir/truncated.json"
sed 's/"build": *"[^"]*"/"build":"hoserush-0.0.0-0123456789abcdef"/' "$fixture" >"$dir/other_build.json"
printf '[1, 2' >"$dir/not_a_recipe.json"
check() {
  local file=$1 expect=$2 args=${3:-} err status
  err=$("$node" "$replay" --recipe "$dir/$file" $args 2>&1 >/dev/null)
  status=$?
  echo "$file: status $status: $err"
  [ "$status" -eq 1 ] || { echo "FAIL: $file ended with status $status, not 1"; fail=1; }
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || { echo "FAIL: $file: not one line"; fail=1; }
  [[ $err == *"$expect"* ]] || { echo "FAIL: $file: the line does not say '$expect'"; fail=1; }
}
check truncated.json "not well-formed JSON" --any-build
check not_a_recipe.json "not well-formed JSON" --any-build
check other_build.json "recipe of build hoserush-0.0.0-0123456789abcdef"
exit $fail
