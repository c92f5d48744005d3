#!/usr/bin/env bash
# Static file answers of Kestrane's server against nginx over the same files, both on loopback,
# both driven by wrk in the same run. Run by hand:
#   bench/static_vs_nginx.sh [BUILD_DIR]
# Settings from the environment: DURATION (wrk -d, default 10s), CONNECTIONS (32), THREADS (4),
# KESTRANE_SERVER (the server program, default BUILD_DIR/bench/kestrane-bench-server; it takes
# --pak FILE and prints "port N" once it serves).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
duration=${DURATION:-10s}
connections=${CONNECTIONS:-32}
threads=${THREADS:-4}
server_program=${KESTRANE_SERVER:-$build/bench/kestrane-bench-server}
for tool in wrk nginx curl python3 "$build/kestrane-pak" "$server_program"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d /tmp/kestrane-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx workers run as nobody

# The files: random bytes, so that the package stores them as they are.
mkdir -p "$work/www" "$work/nginx"
head -c 1024 /dev/urandom >"$work/www/small.bin"
head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/www/large.bin"
echo '{"products": [], "version": "bench", "rules": []}' >"$work/kestrane-pak.json"
mkdir "$work/pak-input"
cp "$work/www/"*.bin "$work/pak-input/"
cp "$work/kestrane-pak.json" "$work/pak-input/"
"$build/kestrane-pak" build "$work/pak-input" -o "$work/bench.pak" >/dev/null
chmod -R a+rX "$work/www"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Kestrane
"$server_program" --pak "$work/bench.pak" >"$work/kestrane.out" 2>"$work/kestrane.err" &
kestrane_pid=$!
pids+=("$kestrane_pid")
for _ in $(seq 100); do
  grep -q '^port ' "$work/kestrane.out" 2>/dev/null && break
  sleep 0.05
done
kestrane_port=$(sed -n 's/^port //p' "$work/kestrane.out")
[ -n "$kestrane_port" ] || { echo "the Kestrane server did not start:" >&2; cat "$work/kestrane.err" >&2; exit 1; }

# nginx, on its own prefix and configuration: not the system's service.
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=("$!")
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/small.bin" && break
  sleep 0.05
done

kestrane_url="http://127.0.0.1:$kestrane_port"
nginx_url="http://127.0.0.1:$nginx_port"
for url in "$kestrane_url" "$nginx_url"; do
  for file in small.bin large.bin; do
    curl -s "$url/$file" | cmp -s - "$work/www/$file" || { echo "$url/$file is not the file" >&2; exit 1; }
  done
done
etag_of() { curl -sI "$1" | tr -d '\r' | sed -n 's/^[Ee][Tt][Aa][Gg]: //p'; }
kestrane_etag=$(etag_of "$kestrane_url/small.bin")
nginx_etag=$(etag_of "$nginx_url/small.bin")
for pair in "$kestrane_url|$kestrane_etag" "$nginx_url|$nginx_etag"; do
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: ${pair#*|}" "${pair%%|*}/small.bin")
  [ "$status" = 304 ] || { echo "${pair%%|*} answers $status to its own entity tag" >&2; exit 1; }
done

# Resident memory of the Kestrane process, sampled while wrk runs.
rss_max_kib=0
sample_rss() {
  local max=0 now
  while kill -0 "$1" 2>/dev/null; do
    now=$(awk '/^VmRSS:/ {print $2}' "/proc/$kestrane_pid/status" 2>/dev/null || echo 0)
    [ "${now:-0}" -gt "$max" ] && max=$now
    echo "$max" >"$work/rss"
    sleep 0.1
  done
}

# wrk URL [extra arguments]: prints "requests/s bytes/s p99-ms"
run_wrk() {
  local url=$1
  shift
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" "$url" >"$work/wrk.out" 2>&1 &
  local wrk_pid=$! sampler_pid=
  if [[ $url == "$kestrane_url"* ]]; then
    sample_rss "$wrk_pid" &
    sampler_pid=$!
  fi
  wait "$wrk_pid"
  [ -n "$sampler_pid" ] && wait "$sampler_pid"
  awk '
    function scale(v,   n, u) {
      n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
      if (u == "us") return n / 1000; if (u == "ms") return n; if (u == "s") return n * 1000
      if (u == "B") return n; if (u == "KB") return n * 1024; if (u == "MB") return n * 1048576
      if (u == "GB") return n * 1073741824; return n
    }
    /^Requests\/sec:/ { rps = $2 }
    /^Transfer\/sec:/ { bps = scale($2) }
    $1 == "99%" { p99 = scale($2) }
    END { printf "%.0f %.0f %.3f\n", rps, bps, p99 }' "$work/wrk.out"
}

rss_during() { cat "$work/rss" 2>/dev/null || echo 0; }

echo "Kestrane on $kestrane_port, nginx on $nginx_port; wrk -t$threads -c$connections -d$duration"
# Warm both up.
wrk -t"$threads" -c"$connections" -d2s "$kestrane_url/small.bin" >/dev/null
wrk -t"$threads" -c"$connections" -d2s "$nginx_url/small.bin" >/dev/null

read -r k_small_rps _ k_small_p99 < <(run_wrk "$kestrane_url/small.bin")
k_small_rss=$(rss_during)
read -r n_small_rps _ n_small_p99 < <(run_wrk "$nginx_url/small.bin")
read -r k_304_rps _ _ < <(run_wrk "$kestrane_url/small.bin" -H "If-None-Match: $kestrane_etag")
read -r n_304_rps _ _ < <(run_wrk "$nginx_url/small.bin" -H "If-None-Match: $nginx_etag")
read -r _ k_large_bps _ < <(run_wrk "$kestrane_url/large.bin")
k_large_rss=$(rss_during)
read -r _ n_large_bps _ < <(run_wrk "$nginx_url/large.bin")

python3 - "$k_small_rps" "$n_small_rps" "$k_304_rps" "$n_304_rps" "$k_large_bps" "$n_large_bps" \
  "$k_small_p99" "$n_small_p99" "$k_small_rss" "$k_large_rss" <<'EOF'
import sys
(k_rps, n_rps, k_304, n_304, k_bps, n_bps, k_p99, n_p99, rss_small, rss_large) = map(float, sys.argv[1:])
def ratio(a, b):
    return a / b if b else float("inf")
rows = [
    ("1 KiB file, req/s", f"{k_rps:,.0f}", f"{n_rps:,.0f}", ratio(k_rps, n_rps), ">= 1.00", ratio(k_rps, n_rps) >= 1.0),
    ("304 revalidation, req/s", f"{k_304:,.0f}", f"{n_304:,.0f}", ratio(k_304, n_304), ">= 1.00", ratio(k_304, n_304) >= 1.0),
    ("5 MiB file, MiB/s", f"{k_bps / 1048576:,.0f}", f"{n_bps / 1048576:,.0f}", ratio(k_bps, n_bps), ">= 0.50", ratio(k_bps, n_bps) >= 0.5),
    ("1 KiB p99 latency, ms", f"{k_p99:.3f}", f"{n_p99:.3f}", ratio(k_p99, n_p99), "<= 2.00", ratio(k_p99, n_p99) <= 2.0),
]
print(f"{'measure':26} {'Kestrane':>12} {'nginx':>12} {'ratio':>7}  {'goal':>8}  met")
for name, k, n, r, goal, met in rows:
    print(f"{name:26} {k:>12} {n:>12} {r:7.2f}  {goal:>8}  {'yes' if met else 'NO'}")
print(f"{'Kestrane RSS, 1 KiB load':26} {rss_small / 1024:>10.1f} MiB {'':>12}  {'< 50 MiB':>17}  {'yes' if rss_small < 50 * 1024 else 'NO'}")
print(f"{'Kestrane RSS, 5 MiB load':26} {rss_large / 1024:>10.1f} MiB")
EOF
