#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, then everything runs from there: the installed
# server, the installed game playing a tournament run against it headless (its assets found
# from the prefix, not from the source tree), the installed verifier replaying that run to the
# same score, and a program built against the installed server library, once through its CMake
# package and once through pkg-config.
#   install_test.sh BUILD_DIR EMBEDDER_SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
embedder=$(realpath "$2")
work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/hoserush bin/hoserush-server bin/hoserush-verify \
         share/hoserush/assets/scenes/game.json \
         share/applications/hoserush.desktop share/applications/hoserush-url.desktop \
         share/icons/hicolor/256x256/apps/hoserush.png \
         include/hoserush/server/server.hpp \
         lib/cmake/HoserushServer/HoserushServerConfig.cmake lib/pkgconfig/hoserush-server.pc; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
done
grep -qx "Exec=\"$prefix/bin/hoserush\"" "$prefix/share/applications/hoserush.desktop" ||
    fail "the desktop entry does not start the installed game"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix"/share/applications/*.desktop
fi

# Nothing may point the programs at the source tree: they find their assets beside themselves.
unset HOSERUSH_ASSETS_DIR
cd "$work"
"$prefix/bin/hoserush-server" --listen 127.0.0.1:0 --db "$work/server.db" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/server.out" && break; sleep 0.1; done
url=$(sed -n 's/^hoserush-server listening on //p' "$work/server.out")
[ -n "$url" ] || { cat "$work/server.out"; fail "the installed server did not start"; }
[ "$(curl -fsS "$url/ready")" = ready ] || fail "the installed server is not ready"

# Started by its bare name, as from a shell with the prefix on PATH.
PATH="$prefix/bin:$PATH" hoserush --headless --bot --tournament daily --backend "$url" \
    --data-dir "$work/game" --recipe "$work/run.json" --verbose >"$work/game.out" 2>"$work/game.err" ||
    { cat "$work/game.out" "$work/game.err"; fail "the installed game's run failed"; }
grep -qF "assets from $prefix/share/hoserush/assets" "$work/game.err" ||
    { grep 'assets from' "$work/game.err"; fail "the installed game did not take the prefix's assets"; }
score=$(sed -n 's/^tournament daily: score \([0-9]*\).*/\1/p' "$work/game.out")
[ -n "$score" ] || { cat "$work/game.out"; fail "the installed game printed no score"; }
replay=$("$prefix/bin/hoserush-verify" --recipe "$work/run.json") ||
    fail "the installed verifier could not replay the run"
grep -Eq "\"score\":$score[,}]" <<<"$replay" ||
    fail "the verifier's replay ($replay) is not the game's score $score"

# A program of someone else's, against the installed library alone.
cmake -S "$embedder" -B "$work/embedder-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/embedder-cmake.log" 2>&1 || { cat "$work/embedder-cmake.log"; fail "CMake found no package"; }
cmake --build "$work/embedder-cmake" >>"$work/embedder-cmake.log" 2>&1 ||
    { cat "$work/embedder-cmake.log"; fail "the CMake package does not build a program"; }
"$work/embedder-cmake/embedder" "$work/embedded-cmake.db"
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$work/embedder-pc" "$embedder/main.cpp" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs hoserush-server) ||
    fail "the pkg-config file does not build a program"
"$work/embedder-pc" "$work/embedded-pc.db"
echo "install test: the prefix holds and runs everything (tournament score $score replayed)"
