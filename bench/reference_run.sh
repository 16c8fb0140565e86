#!/usr/bin/env bash
# The reference run: the minimal echo and orvikd measured in turn with the
# minimal client (echo / orvikd / echo, REPEATS times per code and mode), both
# servers pinned to SERVER_CPU, the client on CLIENT_CPUS.
#   bench/reference_run.sh [SECONDS] [REPEATS] [SERVER_CPU] [CLIENT_CPUS]
# (build/ must hold a build). Prints the median, min and max ratio per code
# and mode; orvik_request_rate's ratios should agree with these within 5 %.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-2}
repeats=${2:-5}
server_cpu=${3:-2}
client_cpus=${4:-3,4}
bin=$PWD/build/bin
root=$(mktemp -d /tmp/orvik-ref-XXXXXX)
sim_pid=""
echo_pid=""
cleanup() {
  [ -n "$echo_pid" ] && kill "$echo_pid" 2>/dev/null && wait "$echo_pid" 2>/dev/null || true
  ORVIK_ROOT=$root "$bin/orvikd" stop >/dev/null 2>&1 || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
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
sim_pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
"$bin/orvikd" </dev/null >/dev/null 2>&1
for _ in $(seq 100); do [ -s "$root/var/run/Orvik.pid" ] && break; sleep 0.1; done
pid=$(cat "$root/var/run/Orvik.pid")
taskset -a -pc "$server_cpu" "$pid" >/dev/null
client() { taskset -c "$client_cpus" "$bin/orvik_minimal_client" "$@"; }
# The first database build ends before anything is measured.
for _ in $(seq 100); do client "$port" 114 8 1 1 1 0.05 >/dev/null 2>&1 && break; sleep 0.1; done
rate() { client "$@" | awk '{print $1}'; }
for code in 114 12 160; do
  case $code in 114) bytes=8 ;; 12) bytes=4 ;; 160) bytes=842 ;; esac
  "$bin/orvik_minimal_echo" "$bytes" > "$root/echo.port" &
  echo_pid=$!
  for _ in $(seq 100); do [ -s "$root/echo.port" ] && break; sleep 0.05; done
  taskset -pc "$server_cpu" "$echo_pid" >/dev/null
  echo_port=$(cat "$root/echo.port")
  for mode in lockstep pipelined clients; do
    case $mode in
      lockstep) shape="1 1 1" ;; pipelined) shape="2 2 64" ;; clients) shape="64 1 1" ;;
    esac
    ratios=()
    for _ in $(seq "$repeats"); do
      e1=$(rate "$echo_port" "$code" "$bytes" $shape "$seconds")
      d=$(rate "$port" "$code" "$bytes" $shape "$seconds")
      e2=$(rate "$echo_port" "$code" "$bytes" $shape "$seconds")
      ratios+=("$(awk -v d="$d" -v a="$e1" -v b="$e2" 'BEGIN {printf "%.3f", 2 * d / (a + b)}')")
    done
    printf 'code %3d %-10s echo %8s/s  ratio min/med/max %s\n' "$code" "$mode" "$e2" \
      "$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1} END {print v[1], v[int((NR + 1) / 2)], v[NR]}')"
  done
  kill "$echo_pid"; wait "$echo_pid" 2>/dev/null || true
  echo_pid=""
done
