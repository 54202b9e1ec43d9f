#!/usr/bin/env bash
# Web Drop download speed: a 1 GiB staged file from the peer server's /download against the same
# file from a plain static file server that also streams with sendfile (a few lines of Python
# around os.sendfile), both fetched with curl over the same veth pair, in one run. Prints the
# best of five paired runs for each and their ratio (goal: at least 0.9).
#
# Usage: bench/webdrop_download.sh BUILD_DIR   (as root; the script enters a private network
# namespace by itself and puts the servers in a namespace of their own behind a veth pair)
set -euo pipefail

build=$(realpath "${1:?usage: bench/webdrop_download.sh BUILD_DIR}")
[[ -x $build/lumodesk ]] || { echo "missing $build/lumodesk" >&2; exit 2; }
if [[ -z ${LUMODESK_BENCH_PRIVATE:-} ]]; then
  exec env LUMODESK_BENCH_PRIVATE=1 unshare -n -- "$0" "$@"
fi
for tool in curl python3 ip awk; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done

big=/tmp/lumodesk-bench-1g.bin
if [[ $(stat -c %s "$big" 2>/dev/null || echo 0) != 1073741824 ]]; then
  echo "creating $big ..."
  head -c 1073741824 /dev/urandom >"$big"
fi

ns=lmdwd$$
work=$(mktemp -d)
cleanup() {
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
ip netns add "$ns"
ip link add lmdwd0 type veth peer name wlan0 netns "$ns"
ip addr add 192.168.90.1/24 dev lmdwd0
ip link set lmdwd0 up
ip -n "$ns" link set lo up
ip -n "$ns" addr add 192.168.90.2/24 dev wlan0
ip -n "$ns" link set wlan0 up

mkdir -p "$work/home"
ip netns exec "$ns" env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  "$build/lumodesk" --no-open --addr 192.168.90.2:8924 --url-file "$work/url" 2>"$work/err" &

cat >"$work/serve.py" <<'PY'
import os, socket, sys, threading
host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
size = os.path.getsize(path)
def serve(conn):
    with conn:
        conn.recv(65536)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n" % size)
        with open(path, "rb") as f:
            offset = 0
            while offset < size:
                offset += os.sendfile(conn.fileno(), f.fileno(), offset, size - offset)
srv = socket.create_server((host, port))
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
ip netns exec "$ns" python3 "$work/serve.py" 192.168.90.2 8000 "$big" &

for _ in $(seq 100); do [[ -s $work/url ]] && break; sleep 0.1; done
[[ -s $work/url ]] || { cat "$work/err" >&2; exit 1; }
curl -sf -o /dev/null -X POST -d "{\"path\":\"$big\"}" http://192.168.90.2:8924/api/sync/webdrop/add
sleep 0.3

speed() { curl -sf -o /dev/null -w '%{speed_download}' "$1"; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a) ? b : a }'; }
ours_url="http://192.168.90.2:8922/download?name=$(basename "$big")"
ref_url="http://192.168.90.2:8000/"
# Five pairs, alternating which side goes first; the best of each side counts.
ours=0 ref=0
for i in 1 2 3 4 5; do
  if ((i % 2)); then
    ours=$(max "$ours" "$(speed "$ours_url")"); ref=$(max "$ref" "$(speed "$ref_url")")
  else
    ref=$(max "$ref" "$(speed "$ref_url")"); ours=$(max "$ours" "$(speed "$ours_url")")
  fi
done
ours=$(awk -v s="$ours" 'BEGIN { printf "%.1f", s / 1e6 }')
ref=$(awk -v s="$ref" 'BEGIN { printf "%.1f", s / 1e6 }')
echo "1 GiB download over veth: lumodesk /download ${ours} MB/s, sendfile static server ${ref} MB/s"
awk -v a="$ours" -v b="$ref" 'BEGIN { printf "ratio lumodesk/reference: %.2f (goal >= 0.9)\n", a / b }'
