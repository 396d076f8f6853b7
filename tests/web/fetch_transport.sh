#!/usr/bin/env bash
# Runs the page's fetch transport test under node against a hoserush-server of its own (a SQLite
# file in a temporary folder, a free port), a port where nothing listens and a socket that
# accepts and never answers, and a server that breaks its answers off, held by a small node
# helper for the test's length.
# Usage: fetch_transport.sh HOSERUSH_SERVER NODE FETCH_TRANSPORT_TEST_JS
set -uo pipefail
server=$1 node=$2 test_js=$3
dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

"$server" --listen 127.0.0.1:0 --db "$dir/server.db" >"$dir/server.out" 2>"$dir/server.err" &
pids+=($!)
# The helper holds a socket that accepts and never answers, a port it bound and let go, and a
# server that misbehaves: /chunked sends 64 bytes in chunks with no length, /reset closes the
# connection before a status, /broken closes it after the status and part of the body. It prints
# the three ports.
"$node" -e '
  const net = require("net"), http = require("http");
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  const odd = http.createServer((req, res) => {
    if (req.url === "/chunked") {
      for (let i = 0; i < 4; ++i) res.write("0123456789abcdef");
      res.end();
    } else if (req.url === "/reset") {
      req.socket.destroy();
    } else {
      res.writeHead(200, {"Content-Length": "100"});
      res.write("0123456789");
      setTimeout(() => req.socket.destroy(), 50);
    }
  });
  silent.listen(0, "127.0.0.1", () => odd.listen(0, "127.0.0.1", () => {
    const spare = net.createServer();
    spare.listen(0, "127.0.0.1", () => {
      const closed = spare.address().port;
      spare.close(() => console.log([silent.address().port, closed, odd.address().port].join(" ")));
    });
  }));' >"$dir/ports" &
pids+=($!)

for _ in $(seq 100); do
  grep -q "listening on" "$dir/server.out" 2>/dev/null && [ -s "$dir/ports" ] && break
  sleep 0.1
done
url=$(grep -o 'http://[0-9.:]*' "$dir/server.out" | head -1)
read -r silent closed odd <"$dir/ports" || true
if [ -z "$url" ] || [ -z "${odd:-}" ]; then
  echo "FAIL: the server or the helper did not start"
  cat "$dir/server.out" "$dir/server.err"
  exit 1
fi
"$node" "$test_js" "$url" "$silent" "$closed" "$odd"
