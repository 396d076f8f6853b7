#!/usr/bin/env bash
# The layer check itself: a small tree with one fault per line of the table must give exactly
# those complaints, and the same tree without them must pass.
set -euo pipefail
check="$(dirname "$0")/check_layers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{platform,prefs,level,shell,scenes,app}

# file | its includes | complaint expected ("" = none)
cases=(
  'platform/a.cpp|#include "level/x.hpp"|src/platform/a.cpp:1: platform/ includes the higher level/'
  'platform/b.hpp|#include "prefs/keys.hpp"|src/platform/b.hpp:1: platform/ includes the higher prefs/'
  'prefs/keys.hpp|#include "shell/settings.hpp"|src/prefs/keys.hpp:1: prefs/ includes the higher shell/'
  'level/c.cpp|  #  include "scenes/game_setup.hpp"|src/level/c.cpp:1: level/ includes the higher scenes/'
  'scenes/d.cpp|#include "app/session.hpp"|src/scenes/d.cpp:1: scenes/ includes the higher app/'
  'shell/e.cpp|#include <SDL2/SDL.h>|src/shell/e.cpp:1: the game'"'"'s shell/ includes <SDL...>'
  'level/f.cpp|#include <curl/curl.h>|src/level/f.cpp:1: the game'"'"'s level/ includes <curl/...>'
  'level/g.cpp|#include "shell/settings.hpp"|'
  'level/h.cpp|#include "prefs/keys.hpp"|'
  'scenes/i.cpp|#include "level/x.hpp"|'
  'app/j.cpp|#include "scenes/game_setup.hpp"|'
  'app/k.cpp|#include <SDL2/SDL.h>|'
  'platform/l.cpp|#include "hoserush/server/server.hpp"|'
  'shell/m.cpp|#include "own.hpp"|'
)
expected=""
for c in "${cases[@]}"; do
  IFS='|' read -r file include complaint <<<"$c"
  printf '%s\n' "$include" >"$tree/$file"
  [ -z "$complaint" ] || expected+="$complaint"$'\n'
done
mkdir "$tree/misc"
expected+="src/misc: a folder with no layer (add it to $check)"$'\n'

status=0
got=$("$check" "$tree") || status=$?
if [ $status -eq 0 ] || [ "$(sort <<<"$got")" != "$(sort <<<"${expected%$'\n'}")" ]; then
  echo "the check gave (status $status):"; echo "$got"
  echo "expected:"; printf '%s' "$expected"
  exit 1
fi

# The faults removed, the same tree passes.
for c in "${cases[@]}"; do
  IFS='|' read -r file include complaint <<<"$c"
  [ -z "$complaint" ] || rm "$tree/$file"
done
rmdir "$tree/misc"
"$check" "$tree" >/dev/null || { echo "a tree without faults was refused"; "$check" "$tree"; exit 1; }
echo "the layer check finds each fault"
