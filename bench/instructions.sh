#!/usr/bin/env bash
# Instructions per request (callgrind) of orvikd and of the minimal echo, per
# code and mode, driven by the minimal client for SECONDS each: a short run
# apart from the timed ones, since callgrind slows its process fifty-fold.
# Counters are zeroed once the first database build has answered and dumped
# when the client ends, so start-up and shutdown are not counted.
#   bench/instructions.sh [SECONDS]   (build/ must hold a build; needs valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-2}
bin=$PWD/build/bin
root=$(mktemp -d /tmp/orvik-ir-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{var/log,var/run,usr/sbin,etc,tmp,run}
port=$((20000 + RANDOM % 20000))
echo "ClientPort=$port" > "$root/etc/ClientPort.dat"
export ORVIK_ROOT=$root ORVIK_WALL=file:$root/wall ORVIK_SYSLOG=file:$root/syslog
sock=$root/run/orvik-sim.sock
export ORVIK_DRIVER=unix:$sock
"$bin/orvik-sim" serve --root "$root" --scenario sim/scenarios/default.json --socket "$sock" \
  >/dev/null 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
grind() { exec valgrind --tool=callgrind --callgrind-out-file="$root/$1.%p" "${@:2}"; }
grind orvikd "$bin/orvikd" --foreground </dev/null >/dev/null 2>&1 &
daemon=$!
pids+=($daemon)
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
  dump=$(ls -t "$root/$name.$pid".* | head -1)
  awk -v n="$n" '/^summary:/ {printf "%.0f", $2 / n}' "$dump"
  rm -f "$dump"
}
printf '%-5s %-10s %14s %14s\n' code mode orvikd echo
for code in 114 12 160; do
  case $code in 114) bytes=8 ;; 12) bytes=4 ;; 160) bytes=842 ;; esac
  grind echo "$bin/orvik_minimal_echo" "$bytes" > "$root/echo.port" 2>/dev/null &
  echo_pid=$!
  pids+=($echo_pid)
  for _ in $(seq 200); do [ -s "$root/echo.port" ] && break; sleep 0.05; done
  for mode in lockstep pipelined clients; do
    case $mode in
      lockstep) shape="1 1 1" ;; pipelined) shape="2 2 64" ;; clients) shape="64 1 1" ;;
    esac
    d=$(per_request "$daemon" orvikd "$port" "$code" "$bytes" $shape "$seconds")
    e=$(per_request "$echo_pid" echo "$(cat "$root/echo.port")" "$code" "$bytes" $shape "$seconds")
    printf '%-5s %-10s %14s %14s\n' "$code" "$mode" "$d" "$e"
  done
  kill "$echo_pid"
  wait "$echo_pid" 2>/dev/null || true
done
