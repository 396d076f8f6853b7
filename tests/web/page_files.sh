#!/usr/bin/env bash
# The page's folder as the server hands it to a browser: a hoserush-server of its own serves
# WEB_DIR, and every file the page loads is fetched the way the page names it. index.html is
# asked about each time; its script, style, manifest and icon, the manifest's icons, and the
# game's .js, .wasm and .data that the script names, are content-named (kept for good), hold what their names say, are the sizes the
# script counts the loading bar by, and come compressed to a client that asks, the same bytes.
# Usage: page_files.sh HOSERUSH_SERVER WEB_DIR
set -uo pipefail
server=$1 web=$2
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -rf "$dir"
}
trap cleanup EXIT
fail=0
complain() { echo "FAIL: $*"; fail=1; }

[ -f "$web/index.html" ] || { echo "FAIL: no $web/index.html"; exit 1; }
"$server" --listen 127.0.0.1:0 --db "$dir/server.db" --web-root "$web" >"$dir/out" 2>"$dir/err" &
pid=$!
for _ in $(seq 100); do grep -q "listening on" "$dir/out" && break; sleep 0.1; done
base=$(grep -o 'http://[0-9.:]*' "$dir/out" | head -1)
[ -n "$base" ] || { echo "FAIL: the server did not start"; cat "$dir/err"; exit 1; }

# Fetches NAME; its headers in $dir/h, its body in $dir/b.
get() { curl -s -D "$dir/h" -o "$dir/b" ${2:+-H "Accept-Encoding: $2"} "$base/$1"; }
header() { grep -i "^$1:" "$dir/h" | head -1 | cut -d' ' -f2- | tr -d '\r'; }

get ""
[ "$(header Cache-Control)" = "no-cache" ] || complain "the page is not asked about each time: $(header Cache-Control)"
page=$(cat "$dir/b")
names=$(grep -o '[a-z0-9-]*\.[0-9a-f]\{16\}\.[a-z]*' <<<"$page" | sort -u)
script=$(grep -o 'page\.[0-9a-f]\{16\}\.js' <<<"$names" | head -1)
[ -n "$script" ] && grep -q 'page\.[0-9a-f]\{16\}\.css' <<<"$names" || complain "index.html names no script or style: $names"
get "$script"
script_text=$(cat "$dir/b")
for kind in js wasm data; do
  names+=" $(grep -o "hoserush\.[0-9a-f]\{16\}\.$kind" <<<"$script_text" | head -1)"
done
manifest=$(grep -o 'manifest\.[0-9a-f]\{16\}\.webmanifest' <<<"$names" | head -1)
[ -n "$manifest" ] || complain "index.html names no manifest: $names"
get "$manifest"
manifest_text=$(cat "$dir/b")
# What a phone's "add to home screen" reads: portrait, full screen, the icons it needs.
for field in '"display": "fullscreen"' '"orientation": "portrait"' '"start_url": "./"' \
             '"sizes": "192x192"' '"sizes": "512x512"'; do
  grep -qF "$field" <<<"$manifest_text" || complain "the manifest lacks $field"
done
names+=" $(grep -o 'icon-[0-9]*\.[0-9a-f]\{16\}\.png' <<<"$manifest_text" | sort -u | tr '\n' ' ')"
grep -q "@MODULE\|@PAGE\|@ICON" <<<"$page$script_text$manifest_text" && complain "a name was left unfilled"

declare -A types=([js]="text/javascript; charset=utf-8" [css]="text/css; charset=utf-8"
                  [wasm]="application/wasm" [data]="application/octet-stream"
                  [webmanifest]="application/manifest+json" [png]="image/png")
for name in $names; do
  get "$name"
  [ "$(header Cache-Control)" = "public, max-age=31536000, immutable" ] || complain "$name is not kept for good: $(header Cache-Control)"
  want=${types[${name##*.}]}
  [ "${name##*.}" = data ] || [ "$(header Content-Type)" = "$want" ] || complain "$name is served as $(header Content-Type)"
  hash=$(sha256sum "$dir/b" | cut -c1-16)
  [[ "$name" == *".$hash."* ]] || complain "$name holds content hashed $hash"
  size=$(stat -c %s "$dir/b")
  case "$name" in
    *.wasm) grep -q "wasmSize: Number(\"$size\")" <<<"$script_text" || complain "the script counts $name at another size than $size" ;;
    *.data) grep -q "dataSize: Number(\"$size\")" <<<"$script_text" || complain "the script counts $name at another size than $size" ;;
  esac
  # The packer leaves files under 1 KB and pictures (PNG is packed already) as they are.
  [ "$size" -lt 1024 ] && continue
  case "$name" in *.png) [ "$(head -c 8 "$dir/b" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || complain "$name is no PNG"; continue ;; esac
  cp "$dir/b" "$dir/plain"
  for enc in gzip br; do
    get "$name" "$enc"
    [ "$(header Content-Encoding)" = "$enc" ] || { complain "$name is not served as $enc"; continue; }
    if [ "$enc" = gzip ]; then gzip -dc "$dir/b" >"$dir/unpacked"; else brotli -dc "$dir/b" >"$dir/unpacked"; fi
    cmp -s "$dir/plain" "$dir/unpacked" || complain "$name as $enc is not the same file"
  done
done
[ $(wc -w <<<"$names") -eq 9 ] || complain "the page loads $(wc -w <<<"$names") files by name, not 9: $names"
exit $fail
