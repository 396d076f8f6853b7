#!/usr/bin/env bash
# The layers of src/: a folder includes only its own layer and the ones below it, and the game's
# folders include no window, GL, curl or database headers.
#   platform/  <  prefs/  <  the subsystems  <  scenes/, replay/  <  app/, verify/
# Includes of folders outside src/ (the server's "hoserush/...") are not layers here.
# Usage: check_layers.sh [SRC_DIR]   (default: src/ beside this script's folder)
set -uo pipefail
src="${1:-$(dirname "$0")/../src}"

declare -A rank=([platform]=0 [prefs]=1 [scenes]=3 [replay]=3 [app]=4 [verify]=4)
for s in level firefighting units backend tournament timegate wallet rewards shell; do
  rank[$s]=2
done

fail=0
complain() { echo "$1"; fail=1; }

for dir in "$src"/*/; do
  folder=$(basename "$dir")
  [ -n "${rank[$folder]+x}" ] || complain "src/$folder: a folder with no layer (add it to $0)"
done

while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  [ -n "${rank[$folder]+x}" ] || continue
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^/\"]+)/ ]]; then
      to=${BASH_REMATCH[1]}
      [ -n "${rank[$to]+x}" ] || continue
      if (( rank[$to] > rank[$folder] )); then
        complain "src/$rel:$line: $folder/ includes the higher $to/"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(SDL|GL/|curl/|sqlite3|imgui|pqxx|libpq) ]]; then
      if (( rank[$folder] >= 1 && rank[$folder] <= 3 )); then
        complain "src/$rel:$line: the game's $folder/ includes <${BASH_REMATCH[1]}...>"
      fi
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "$src" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) -print0)

[ $fail -eq 0 ] && echo "layers hold"
exit $fail
