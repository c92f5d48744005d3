#!/usr/bin/env bash
# Static file answers of Kestrane's server against nginx and h2o over the same files, on
# loopback, all pinned to the same cores and driven by wrk pinned to other cores, the servers
# taking turns round after round. Run by hand:
#   bench/static_vs_nginx.sh [BUILD_DIR]
# Settings from the environment:
#   CORES (server cores, default 2; the servers run on CPUs 0..CORES-1, wrk on the next 4),
#   WRK_CPUS (wrk's CPUs instead of the four after the servers'),
#   ROUNDS (default 3), DURATION (wrk -d per case, default 5s),
#   ONLY (an extended regular expression: only the cases whose names match it),
#   KESTRANE_SERVER (default BUILD_DIR/bench/kestrane-bench-server; takes --pak FILE and
#   prints "port N" once it serves),
#   KESTRANE_BEFORE (another build's bench server, e.g. of the last commit: it joins the
#   rotation as "before", and its ratio is printed beside the others).
# Prints medians over the rounds, the ratios to nginx and h2o, p99 latencies and Kestrane's
# resident memory after each case, and how busy the servers' cores and wrk's cores were: a
# server whose cores are not all busy while wrk's are is measured by wrk, not by itself.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
cores=${CORES:-2}
rounds=${ROUNDS:-3}
duration=${DURATION:-5s}
server_program=${KESTRANE_SERVER:-$build/bench/kestrane-bench-server}
for tool in wrk nginx h2o curl python3 taskset gzip "$build/kestrane-pak" "$server_program"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
available=$(nproc)
(( cores + 4 <= available )) || { echo "needs $((cores + 4)) CPUs, has $available" >&2; exit 2; }
server_cpus="0-$((cores - 1))"
wrk_cpus=${WRK_CPUS:-"$cores-$((cores + 3))"}
only=${ONLY:-.}

work=$(mktemp -d /tmp/kestrane-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx workers run as nobody

# The files: random bytes (stored as they are) and a script that the package stores gzipped.
mkdir -p "$work/www" "$work/nginx" "$work/pak-input"
head -c 1024 /dev/urandom >"$work/www/small.bin"
head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/www/large.bin"
# Scripts of 100 KiB and 1 KiB (the web view's everyday request), which the package stores
# gzipped.
python3 - "$work/www" <<'EOF'
import random, sys
random.seed(11)
words = ["const", "let", "function", "return", "value", "layer", "point", "draw", "if", "else"]
for name, length in (("medium.js", 100 * 1024), ("small.js", 1024)):
    out = []
    size = 0
    while size < length:
        line = " ".join(random.choice(words) + str(random.randrange(1000)) for _ in range(8))
        out.append(line + ";\n")
        size += len(line) + 2
    open(sys.argv[1] + "/" + name, "w").write("".join(out)[:length])
EOF
echo '{"products": [], "version": "bench", "rules": []}' >"$work/pak-input/kestrane-pak.json"
cp "$work/www/"* "$work/pak-input/"
"$build/kestrane-pak" build "$work/pak-input" -o "$work/bench.pak" >/dev/null

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() {
  for _ in $(seq 200); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "no answer from $1" >&2
  exit 1
}

# start_kestrane NAME PROGRAM: starts it on the package, sets started_pid and started_url.
start_kestrane() {
  taskset -c "$server_cpus" "$2" --pak "$work/bench.pak" >"$work/$1.out" 2>"$work/$1.err" &
  started_pid=$!
  pids+=("$started_pid")
  for _ in $(seq 100); do
    grep -q '^port ' "$work/$1.out" 2>/dev/null && break
    sleep 0.05
  done
  local port
  port=$(sed -n 's/^port //p' "$work/$1.out")
  [ -n "$port" ] || { echo "the $1 server did not start:" >&2; cat "$work/$1.err" >&2; exit 1; }
  started_url="http://127.0.0.1:$port"
  wait_for "$started_url/small.bin"
}
declare -A pid_of
start_kestrane kestrane "$server_program"
pid_of[kestrane]=$started_pid
kestrane_url=$started_url
servers=(kestrane nginx h2o)
if [ -n "${KESTRANE_BEFORE:-}" ]; then
  start_kestrane before "$KESTRANE_BEFORE"
  pid_of[before]=$started_pid
  before_url=$started_url
  servers+=(before)
fi

# The gzip bytes Kestrane stores go to the other servers as the precompressed files.
for script in medium.js small.js; do
  curl -s -H 'Accept-Encoding: gzip' "$kestrane_url/$script" >"$work/www/$script.gz"
  gzip -dc "$work/www/$script.gz" | cmp -s - "$work/www/$script" ||
    { echo "Kestrane's gzip answer for $script is not the file" >&2; exit 1; }
done
chmod -R a+rX "$work/www"

# nginx, on its own prefix and configuration: not the system's service.
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $cores;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  gzip_static on;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
EOF
taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=("$!")
nginx_url="http://127.0.0.1:$nginx_port"
wait_for "$nginx_url/small.bin"

# h2o, with as many threads as cores.
h2o_port=$(free_port)
cat >"$work/h2o.conf" <<EOF
num-threads: $cores
error-log: $work/h2o-error.log
listen:
  host: 127.0.0.1
  port: $h2o_port
file.send-compressed: ON
hosts:
  default:
    paths:
      /:
        file.dir: $work/www
EOF
taskset -c "$server_cpus" h2o -c "$work/h2o.conf" >"$work/h2o.out" 2>&1 &
pids+=("$!")
h2o_url="http://127.0.0.1:$h2o_port"
wait_for "$h2o_url/small.bin"

declare -A url=([kestrane]=$kestrane_url [nginx]=$nginx_url [h2o]=$h2o_url [before]=${before_url:-})
etag_of() { curl -sI "$1" | tr -d '\r' | sed -n 's/^[Ee][Tt][Aa][Gg]: //p'; }
declare -A etag
for server in "${servers[@]}"; do
  for file in small.bin large.bin medium.js small.js; do
    curl -s "${url[$server]}/$file" | cmp -s - "$work/www/$file" ||
      { echo "$server: /$file is not the file" >&2; exit 1; }
  done
  for script in medium.js small.js; do
    encoding=$(curl -s -o /dev/null -D - -H 'Accept-Encoding: gzip' "${url[$server]}/$script" |
      tr -d '\r' | sed -n 's/^[Cc]ontent-[Ee]ncoding: //p')
    [ "$encoding" = gzip ] || { echo "$server does not send the stored gzip of $script" >&2; exit 1; }
  done
  etag[$server]=$(etag_of "${url[$server]}/small.bin")
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: ${etag[$server]}" "${url[$server]}/small.bin")
  [ "$status" = 304 ] || { echo "$server answers $status to its own entity tag" >&2; exit 1; }
done

# expand_cpus LIST: "0-1,4" as "0 1 4"
expand_cpus() {
  local part out=()
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then out+=($(seq "${part%-*}" "${part#*-}")); else out+=("$part"); fi
  done
  echo "${out[*]}"
}
server_cpu_list=$(expand_cpus "$server_cpus")
wrk_cpu_list=$(expand_cpus "$wrk_cpus")
# cpu_ticks "N N ...": busy and total clock ticks of those CPUs since boot
cpu_ticks() {
  awk -v cpus=" $1 " '
    /^cpu[0-9]+ / && index(cpus, " " substr($1, 4) " ") {
      for (i = 2; i <= 9; i++) total += $i  # guest time is in user time already
      idle += $5 + $6
    }
    END { print total - idle, total }' /proc/stat
}
# busy_percent "BUSY TOTAL" "BUSY TOTAL": the share of the ticks between them that were busy
busy_percent() {
  local b0 t0 b1 t1
  read -r b0 t0 <<<"$1"
  read -r b1 t1 <<<"$2"
  echo $(( t1 > t0 ? 100 * (b1 - b0) / (t1 - t0) : 0 ))
}

# run_wrk CONNECTIONS URL [wrk arguments]:
#   prints "requests/s bytes/s p99-ms servers'-cores-busy-% wrk's-cores-busy-%"
run_wrk() {
  local connections=$1 target=$2
  shift 2
  local threads=$(( connections < 4 ? connections : 4 ))
  local server_before wrk_before
  server_before=$(cpu_ticks "$server_cpu_list")
  wrk_before=$(cpu_ticks "$wrk_cpu_list")
  taskset -c "$wrk_cpus" wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" "$target" \
    >"$work/wrk.out" 2>&1
  local server_busy wrk_busy
  server_busy=$(busy_percent "$server_before" "$(cpu_ticks "$server_cpu_list")")
  wrk_busy=$(busy_percent "$wrk_before" "$(cpu_ticks "$wrk_cpu_list")")
  awk -v server_busy="$server_busy" -v wrk_busy="$wrk_busy" '
    function scale(v,   n, u) {
      n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
      if (u == "us") return n / 1000; if (u == "ms") return n; if (u == "s") return n * 1000
      if (u == "B") return n; if (u == "KB") return n * 1024; if (u == "MB") return n * 1048576
      if (u == "GB") return n * 1073741824; return n
    }
    /^Requests\/sec:/ { rps = $2 }
    /^Transfer\/sec:/ { bps = scale($2) }
    $1 == "99%" { p99 = scale($2) }
    END { printf "%.0f %.0f %.3f %d %d\n", rps, bps, p99, server_busy, wrk_busy }' "$work/wrk.out"
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/${pid_of[$1]}/status"; }

# case name | connections | path | extra header (ETAG stands for the server's own tag)
cases=(
  "1 KiB, 1 conn|1|/small.bin|"
  "1 KiB, 32 conn|32|/small.bin|"
  "1 KiB js gzip, 1 conn|1|/small.js|Accept-Encoding: gzip"
  "1 KiB js gzip, 32 conn|32|/small.js|Accept-Encoding: gzip"
  "304, 1 conn|1|/small.bin|If-None-Match: ETAG"
  "304, 32 conn|32|/small.bin|If-None-Match: ETAG"
  "100 KiB gzip, 1 conn|1|/medium.js|Accept-Encoding: gzip"
  "100 KiB gzip, 32 conn|32|/medium.js|Accept-Encoding: gzip"
  "5 MiB, 32 conn|32|/large.bin|"
)

echo "servers on CPUs $server_cpus, wrk on CPUs $wrk_cpus; $rounds rounds of $duration per case"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for server in "${servers[@]}"; do
  taskset -c "$wrk_cpus" wrk -t4 -c32 -d2s "${url[$server]}/small.bin" >/dev/null
done

results="$work/results"
: >"$results"
for round in $(seq "$rounds"); do
  for entry in "${cases[@]}"; do
    IFS='|' read -r name connections path header <<<"$entry"
    [[ $name =~ $only ]] || continue
    # The order of the servers turns with each round.
    order=("${servers[@]}")
    shift_by=$(( (round - 1) % ${#servers[@]} ))
    order=("${order[@]:$shift_by}" "${order[@]:0:$shift_by}")
    for server in "${order[@]}"; do
      extra=()
      if [ -n "$header" ]; then extra=(-H "${header/ETAG/${etag[$server]}}"); fi
      read -r rps bps p99 server_busy wrk_busy \
        < <(run_wrk "$connections" "${url[$server]}$path" "${extra[@]}")
      rss=0
      [ -n "${pid_of[$server]:-}" ] && rss=$(rss_kib "$server")
      echo "$round|$name|$server|$rps|$bps|$p99|$rss|$server_busy|$wrk_busy" >>"$results"
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "${cases[@]}" <<'EOF'
import statistics, sys
rows = [line.strip().split("|") for line in open(sys.argv[1]) if line.strip()]
names = [c.split("|")[0] for c in sys.argv[2:]]
names = [n for n in names if any(r[1] == n for r in rows)]
def med(name, server, column):
    values = [float(r[column]) for r in rows if r[1] == name and r[2] == server]
    return statistics.median(values) if values else float("nan")
def ratio(a, b):
    return a / b if b else float("inf")
before = any(r[2] == "before" for r in rows)
print(f"{'case':22} {'Kestrane':>10} {'nginx':>10} {'h2o':>10} {'K/nginx':>8} {'K/h2o':>6}"
      f" {'p99 K':>8} {'p99 n':>8} {'p99 h':>8} {'p99 K/n':>8} {'p99 K/h':>8} {'K RSS':>9}"
      + (f" {'before':>10} {'K/before':>8}" if before else ""))
for name in names:
    column = 4 if name.startswith("5 MiB") else 3
    unit = 1048576 if column == 4 else 1
    k, n, h = (med(name, s, column) / unit for s in ("kestrane", "nginx", "h2o"))
    pk, pn, ph = (med(name, s, 5) for s in ("kestrane", "nginx", "h2o"))
    rss = max(float(r[6]) for r in rows if r[1] == name and r[2] == "kestrane") / 1024
    label = name + (" MiB/s" if column == 4 else "")
    print(f"{label:22} {k:10,.0f} {n:10,.0f} {h:10,.0f} {ratio(k, n):8.2f} {ratio(k, h):6.2f}"
          f" {pk:8.3f} {pn:8.3f} {ph:8.3f} {ratio(pk, pn):8.2f} {ratio(pk, ph):8.2f} {rss:7.1f}MiB"
          + (f" {med(name, 'before', column) / unit:10,.0f}"
             f" {ratio(k, med(name, 'before', column) / unit):8.2f}" if before else ""))
print("throughput: requests/s (MiB/s for 5 MiB), medians of the rounds; p99 in ms, medians;")
print("K RSS: Kestrane's resident memory after the case, largest over the rounds.")
print()
shown = [s for s in ("kestrane", "nginx", "h2o", "before") if any(r[2] == s for r in rows)]
print(f"{'busy %: servers | wrk':22}" + "".join(f" {s:>11}" for s in shown))
for name in names:
    cells = "".join(f" {med(name, s, 7):5.0f} | {med(name, s, 8):3.0f}" for s in shown)
    print(f"{name:22}{cells}")
print("busy %: how busy the servers' cores and wrk's cores were during each server's run, medians.")
EOF
