#!/usr/bin/env bash
# Sets everything up, then shows the daemon on the simulated controller in a
# temporary root: the array, a drive failure, the automatic rebuild onto the
# hot spare, the events and the activity log. Everything started here is
# stopped again on exit; broadcasts go to a file in the temporary root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
bin=$PWD/build/bin
root=$(mktemp -d /tmp/orvik-demo-XXXXXX)
sim_pid=""
cleanup() {
  if [ -s "$root/var/run/Orvik.pid" ]; then
    ORVIK_ROOT=$root "$bin/orvikd" stop >/dev/null 2>&1 || true
    for _ in $(seq 50); do pgrep -f "orvikd" -s 0 >/dev/null 2>&1 || break; sleep 0.1; done
  fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{var/log,var/run,usr/sbin,etc,tmp,run}
port=${ORVIK_DEMO_PORT:-$((20000 + RANDOM % 20000))}
echo "ClientPort=$port" > "$root/etc/ClientPort.dat"
export ORVIK_ROOT=$root ORVIK_WALL=file:$root/wall.txt ORVIK_SYSLOG=file:$root/syslog.txt
sock=$root/run/orvik-sim.sock
export ORVIK_DRIVER=unix:$sock
c="$bin/orvikctl --port $port"
ctl="$bin/orvik-sim ctl --socket $sock"

echo "== The simulated controller (default scenario) in $root"
"$bin/orvik-sim" serve --root "$root" --scenario sim/scenarios/default.json --socket "$sock" \
  >"$root/orvik-sim.log" 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done

echo "== orvikd starts"
"$bin/orvikd" </dev/null >"$root/orvikd.stdout" 2>&1
for _ in $(seq 100); do $c raw 551 >/dev/null 2>&1 && break; sleep 0.2; done
$c settings set pollInterval=1 >/dev/null
$ctl speed 8000000 >/dev/null
$c status

echo
echo "== Fire drill: the drive at PORT # 2 fails"
$ctl drive-state 0 1 2 >/dev/null
last=""
seen_trouble=""
for _ in $(seq 180); do
  line=$($c status | grep 'Logical Drive#0' || true)
  if [ "$line" != "$last" ]; then echo "$line"; last=$line; fi
  case "$line" in *Degraded*|*Rebuilding*|*Critical*) seen_trouble=1 ;; esac
  if [ -n "$seen_trouble" ] && [[ "$line" == *Optimal* ]] && [[ "$line" != *%* ]]; then break; fi
  sleep 1
done

echo
$c status
echo
echo "== Events"
$c events
echo
echo "== Activity log"
$c activity
echo
echo "== Broadcasts ($root/wall.txt)"
cat "$root/wall.txt" 2>/dev/null || true
