#!/usr/bin/env bash
# Instructions per request (callgrind) of orvikd and of the minimal echo, per
# code and mode, driven by the minimal client for SECONDS each, and the
# instructions of one classic idle poll cycle (all threads): short runs apart
# from the timed ones, since callgrind slows its process fifty-fold.
# Counters are zeroed once the first database build has answered (or the
# first cycles have run) and dumped at the end, so start-up and shutdown are
# not counted. With --json, the figures are added to that orvik_request_rate
# file: each rate entry gets orvikdInstructionsPerRequest and
# echoInstructionsPerRequest, and "instructions" holds them all.
#   bench/instructions.sh [SECONDS] [--json FILE]   (build/ must hold a build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=2
json=""
while [ $# -gt 0 ]; do
  case $1 in
    --json) json=$2; shift 2 ;;
    *) seconds=$1; shift ;;
  esac
done
scripts/install_packages.sh valgrind jq
bin=$PWD/build/bin
root=$(mktemp -d /tmp/orvik-ir-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
grind() { exec valgrind --tool=callgrind --callgrind-out-file="$root/$1.%p" "${@:2}"; }
# A daemon under callgrind on SCENARIO in its own root; sets daemon and port.
start_world() {
  local dir=$root/$1 scenario=$2
  mkdir -p "$dir"/{var/log,var/run,usr/sbin,etc,tmp,run}
  port=$((20000 + RANDOM % 20000))
  echo "ClientPort=$port" > "$dir/etc/ClientPort.dat"
  export ORVIK_ROOT=$dir ORVIK_WALL=file:$dir/wall ORVIK_SYSLOG=file:$dir/syslog
  local sock=$dir/run/orvik-sim.sock
  export ORVIK_DRIVER=unix:$sock
  "$bin/orvik-sim" serve --root "$dir" --scenario "$scenario" --socket "$sock" \
    >/dev/null 2>&1 </dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
  grind orvikd "$bin/orvikd" --foreground </dev/null >/dev/null 2>&1 &
  daemon=$!
  pids+=($daemon)
}
latest_dump() { ls -t "$root/$1.$2".* | head -1; }
start_world requests sim/scenarios/default.json
for _ in $(seq 600); do
  "$bin/orvik_minimal_client" "$port" 114 8 1 1 1 0.05 >/dev/null 2>&1 && break
  sleep 0.2
done
# Instructions of process PID while the client runs, over its requests.
per_request() {
  local pid=$1 name=$2
  shift 2
  callgrind_control -z "$pid" >/dev/null 2>&1
  local n
  n=$("$bin/orvik_minimal_client" "$@" | awk '{print $(NF - 1)}')
  callgrind_control -d "$pid" >/dev/null 2>&1
  local dump
  dump=$(latest_dump "$name" "$pid")
  awk -v n="$n" '/^summary:/ {printf "%.0f", $2 / n}' "$dump"
  rm -f "$dump"
}
rows=()
printf '%-5s %-10s %14s %14s\n' code mode orvikd echo
for code in 114 12 160; do
  case $code in 114) bytes=8 ;; 12) bytes=4 ;; 160) bytes=842 ;; esac
  grind echo "$bin/orvik_minimal_echo" "$bytes" > "$root/echo.port" 2>/dev/null &
  echo_pid=$!
  pids+=($echo_pid)
  for _ in $(seq 200); do [ -s "$root/echo.port" ] && break; sleep 0.05; done
  for mode in lockstep pipelined clients; do
    case $mode in
      lockstep) shape="1 1 1" ;; pipelined) shape="4 1 64" ;; clients) shape="64 1 1" ;;
    esac
    d=$(per_request "$daemon" orvikd "$port" "$code" "$bytes" $shape "$seconds")
    e=$(per_request "$echo_pid" echo "$(cat "$root/echo.port")" "$code" "$bytes" $shape "$seconds")
    printf '%-5s %-10s %14s %14s\n' "$code" "$mode" "$d" "$e"
    rows+=("{\"code\":$code,\"mode\":\"$mode\",\"orvikd\":$d,\"echo\":$e}")
  done
  kill "$echo_pid"
  wait "$echo_pid" 2>/dev/null || true
done
kill -INT "$daemon"
wait "$daemon" 2>/dev/null || true

# The classic idle cycle: every thread's instructions over the poll cycles
# run meanwhile (the callers of the cycle, counted by callgrind).
start_world idle sim/scenarios/classic_default.json
sleep 20
callgrind_control -z "$daemon" >/dev/null 2>&1
sleep 60
callgrind_control -d "$daemon" >/dev/null 2>&1
dump=$(latest_dump orvikd "$daemon")
total=$(awk '/^summary:/ {print $2}' "$dump")
cycles=$(callgrind_annotate --tree=caller --inclusive=yes "$dump" 2>/dev/null |
  awk '/ < .*\([0-9]+x\)/ {c = $0}
       /\*  .*PollCycle::RunPollCycle\(\)/ && !n && match(c, /\(([0-9]+)x\)/) {
         n = substr(c, RSTART + 1, RLENGTH - 3)
       }
       END {print n}')
idle=$(( total / (cycles > 0 ? cycles : 1) ))
echo "classic idle poll cycle: $idle instructions ($cycles cycles)"

if [ -n "$json" ]; then
  per=$(printf '%s\n' "${rows[@]}" | jq -s .)
  jq --argjson per "$per" --argjson idle "$idle" --argjson s "$seconds" '
    .instructions = {seconds: $s, perRequest: $per, classicIdlePollCycle: $idle}
    | .rate = [(.rate // [])[] as $r
               | ($per | map(select(.code == $r.code and .mode == $r.mode)) | first) as $m
               | $r + (if $m then {orvikdInstructionsPerRequest: $m.orvikd,
                                   echoInstructionsPerRequest: $m.echo} else {} end)]' \
    "$json" > "$json.new" && mv "$json.new" "$json"
  echo "added to $json"
fi
