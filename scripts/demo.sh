#!/usr/bin/env bash
# Sets everything up, then runs the daemon on the simulated controller in a
# temporary root and shows what it reports. Everything started here is
# stopped again on exit; broadcasts go to a file in the temporary root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
bin=$PWD/build/bin
root=$(mktemp -d /tmp/orvik-demo-XXXXXX)
sim_pid=""
cleanup() {
  ORVIK_ROOT=$root "$bin/orvikd" stop >/dev/null 2>&1 || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{var/log,var/run,usr/sbin,etc,tmp,run}
echo "ClientPort=${ORVIK_DEMO_PORT:-15554}" > "$root/etc/ClientPort.dat"
export ORVIK_ROOT=$root ORVIK_WALL=file:$root/wall.txt ORVIK_SYSLOG=file:$root/syslog.txt
sock=$root/run/orvik-sim.sock
export ORVIK_DRIVER=unix:$sock

echo "== Simulated controller (default scenario) in $root"
"$bin/orvik-sim" serve --root "$root" --scenario sim/scenarios/default.json --socket "$sock" \
  >"$root/orvik-sim.log" 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done

echo "== Starting orvikd"
"$bin/orvikd" </dev/null >"$root/orvikd.stdout" 2>&1
for _ in $(seq 50); do [ -s "$root/var/log/Orvik.log" ] && break; sleep 0.1; done
sleep 1
echo "== $root/var/log/Orvik.log"
cat "$root/var/log/Orvik.log"
