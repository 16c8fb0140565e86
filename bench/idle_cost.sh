#!/usr/bin/env bash
# Idle cost of the daemon on the default scenario: resident memory after a
# minute without clients, and CPU time per poll cycle over that minute.
#   bench/idle_cost.sh [SECONDS]   (build/ must hold a build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=$PWD/build/bin
root=$(mktemp -d /tmp/orvik-idle-XXXXXX)
sim_pid=""
cleanup() {
  ORVIK_ROOT=$root "$bin/orvikd" stop >/dev/null 2>&1 || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{var/log,var/run,usr/sbin,etc,tmp,run}
echo "ClientPort=$((20000 + RANDOM % 20000))" > "$root/etc/ClientPort.dat"
export ORVIK_ROOT=$root ORVIK_WALL=file:$root/wall ORVIK_SYSLOG=file:$root/syslog
sock=$root/run/orvik-sim.sock
export ORVIK_DRIVER=unix:$sock
"$bin/orvik-sim" serve --root "$root" --scenario sim/scenarios/default.json --socket "$sock" \
  >/dev/null 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
"$bin/orvikd" t 3 </dev/null >"$root/trace" 2>&1
for _ in $(seq 100); do [ -s "$root/var/run/Orvik.pid" ] && break; sleep 0.1; done
pid=$(cat "$root/var/run/Orvik.pid")
# CPU time of every thread in nanoseconds (schedstat is finer than ticks).
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{s += $1} END {print s}'; }
sleep 2
c0=$(cpu_ns)
sleep "$seconds"
c1=$(cpu_ns)
rss=$(awk '/VmRSS/ {print $2}' /proc/"$pid"/status)
cycles=$(( seconds / 5 ))
cpu_us=$(( (c1 - c0) / 1000 ))
echo "resident memory after ${seconds}s idle: ${rss} KiB"
echo "CPU time over ${seconds}s: ${cpu_us} us in about ${cycles} poll cycles" \
     "($(( cpu_us / (cycles > 0 ? cycles : 1) )) us per cycle)"
