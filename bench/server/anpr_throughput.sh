#!/usr/bin/env bash
# Recognitions per second of the server program over HTTP (POST /api/anpr with
# samples/scene-01.jpg, shipped models, CPU), driven by wrk from 127.0.0.1:
#   r1    one worker and a one-core runtime pool (the server pinned to core 0 with taskset),
#         one connection;
#   full  one worker per core (the server shares the cores out among its workers' runtime
#         pool), 2 x cores connections.
# Goal: full rate >= 0.85 x cores x r1, p99 < 3 x median, no error (socket errors, non-2xx
# answers, or answers without "success": true). Load from other programs on the machine
# counts against both runs (the full run far more, since it needs every core).
#
#   bash bench/server/anpr_throughput.sh [build-dir] [seconds per run (default 20)]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
seconds="${2:-20}"
server_program="$build/bin/tavrin-anpr-server"
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/setup.sh" >&2; exit 1; }
[[ -x "$server_program" ]] || { echo "no $server_program: build the tree first" >&2; exit 1; }
cores="$(nproc)"
export ANPR_SCENE="$root/samples/scene-01.jpg"

home="$(mktemp -d)"
server_pid=""
stop_server() {
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$home"' EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_server THREADS [launcher...]: the server program in the temporary home, quiet, with
# its health monitor off, until /api/health says the models are loaded.
start_server() {
  local threads="$1"
  shift
  port="$(free_port)"
  mkdir -p "$home/server"
  printf 'health:\n  enabled: false\nmmc:\n  enabled: false\n' > "$home/server/server_config.yaml"
  TAVRIN_ANPR_HOME="$home" ANPR_THREADS="$threads" \
    "$@" "$server_program" --host 127.0.0.1 --port "$port" > "$home/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 240); do
    if curl -s "http://127.0.0.1:$port/api/health" | grep -q '"models_loaded": true'; then
      return 0
    fi
    sleep 0.5
  done
  echo "the server did not load its models; its output:" >&2
  cat "$home/server.out" >&2
  exit 1
}

# run_wrk THREADS CONNECTIONS [launcher...]: a 3-second warm-up, then the measured run.
run_wrk() {
  local threads="$1" connections="$2"
  shift 2
  "$@" wrk -t"$threads" -c"$connections" -d3s -s "$root/bench/server/anpr_post_scene.lua" \
    "http://127.0.0.1:$port/api/anpr" > /dev/null
  "$@" wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 30s --latency \
    -s "$root/bench/server/anpr_post_scene.lua" "http://127.0.0.1:$port/api/anpr" |
    grep '^RESULT'
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<< "$2"; }

echo "machine: $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (other programs count against both runs)"

start_server 1 taskset -c 0
r1_line="$(run_wrk 1 1 taskset -c "$((cores > 1 ? 1 : 0))")"
stop_server
echo "r1   (1 worker, 1-core runtime pool, core 0, 1 connection): $r1_line"

start_server "$cores"
full_line="$(run_wrk "$(( cores < 4 ? cores : 4 ))" "$((2 * cores))")"
stop_server
echo "full ($cores workers, $((2 * cores)) connections): $full_line"

r1="$(field rate "$r1_line")"
rate="$(field rate "$full_line")"
median="$(field median_ms "$full_line")"
p99="$(field p99_ms "$full_line")"
errors=$(( $(field socket_errors "$full_line") + $(field failed_answers "$full_line") \
         + $(field socket_errors "$r1_line") + $(field failed_answers "$r1_line") ))
python3 - "$rate" "$cores" "$r1" "$median" "$p99" "$errors" <<'PY'
import sys
rate, cores, r1, median, p99, errors = map(float, sys.argv[1:])
ratio = rate / (cores * r1)
print(f"ratio={ratio:.3f} (goal >= 0.85)  rate={rate:.2f}/s  r1={r1:.2f}/s  "
      f"median={median:.1f} ms  p99={p99:.1f} ms (p99/median {p99 / median:.2f}, goal < 3)  "
      f"errors={int(errors)} (goal 0)")
PY
