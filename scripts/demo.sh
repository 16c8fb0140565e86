#!/usr/bin/env bash
# Sets up what building and running need, builds the three programs, then
# shows the daemon on the simulated controller in a temporary root: the
# array, a drive failure, the automatic rebuild onto the hot spare, the
# events and the activity log, and at the end the daemon's log file and
# system-log entries. Everything started here is stopped again on exit;
# broadcasts go to a file in the temporary root, which is removed unless
# --keep is given. --scenario FILE runs another scenario (the classic
# generation's among them); --fail C:P names the drive of the fire drill
# (controller C, position P), which is skipped when the array starts out of
# order, as in a degraded scenario.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [--keep] [--scenario FILE] [--fail CONTROLLER:POSITION]" >&2; exit 2; }
keep=""
scenario=sim/scenarios/default.json
fail=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --scenario) [ $# -ge 2 ] || usage; scenario=$2; shift ;;
    --fail) [ $# -ge 2 ] || usage; fail=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ -f "$scenario" ] || { echo "no scenario file $scenario" >&2; exit 2; }
scenario=$(realpath "$scenario")
# Unless told, the drill fails the second member of the first logical
# drive: the scenario's "members" list when it has one, else position 1.
if [ -z "$fail" ]; then
  fail_pos=$(grep -o '"members": *\[[0-9]*, *[0-9]*' "$scenario" | head -n 1 | grep -o '[0-9]*$' || true)
  fail="0:${fail_pos:-1}"
fi
[[ "$fail" =~ ^[0-9]+:[0-9]+$ ]] || usage

build_log=$(mktemp /tmp/orvik-demo-build-XXXXXX.log)
printf 'Setting up and building Orvik (full output in %s) ... ' "$build_log"
if ! ORVIK_BUILD_TARGETS="orvikd orvik-sim orvikctl" scripts/setup.sh >"$build_log" 2>&1; then
  echo "failed"
  tail -n 20 "$build_log" >&2
  exit 1
fi
echo "done"

bin=$PWD/build/bin
root=$(mktemp -d /tmp/orvik-demo-XXXXXX)
sim_pid=""
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then
    ORVIK_ROOT=$root "$bin/orvikd" stop >/dev/null 2>&1 || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$keep" ]; then
    echo "The temporary root stays: $root"
  else
    rm -rf "$root"
  fi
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

"$bin/orvik-sim" serve --root "$root" --scenario "$scenario" --socket "$sock" \
  >"$root/orvik-sim.log" 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done

# In the foreground, as systemd runs it: a child of this script, so the
# script can wait for its end.
"$bin/orvikd" --foreground </dev/null >"$root/orvikd.stdout" 2>&1 &
daemon_pid=$!
for _ in $(seq 100); do $c raw 551 >/dev/null 2>&1 && break; sleep 0.2; done
$c settings set pollInterval=1 >/dev/null
$ctl speed 8000000 >/dev/null

echo "== The simulated controller ($(basename "$scenario")) in $root, watched by orvikd"
$c status || true

echo
if $c status 2>/dev/null | grep 'Logical Drive#0' | grep -q Optimal; then
  echo "== Fire drill: the drive at controller ${fail%%:*}, position ${fail##*:} fails"
  $ctl drive-state "${fail%%:*}" "${fail##*:}" 2 >/dev/null
else
  echo "== The array starts out of order; the daemon takes it from here"
fi
last=""
seen_trouble=""
trouble_seconds=0
seen_operation=""
for _ in $(seq 180); do
  line=$($c status | grep 'Logical Drive#0' || true)
  if [ "$line" != "$last" ]; then echo "$line"; last=$line; fi
  case "$line" in *Degraded*|*Rebuilding*|*Critical*|*%*) seen_trouble=1 ;; esac
  [[ "$line" == *%* ]] && seen_operation=1
  if [ -n "$seen_trouble" ] && [[ "$line" == *Optimal* ]] && [[ "$line" != *%* ]]; then break; fi
  # A driver generation without background operations stays degraded.
  if [ -n "$seen_trouble" ]; then trouble_seconds=$((trouble_seconds + 1)); fi
  if [ "$trouble_seconds" -ge 15 ] && [ -z "$seen_operation" ]; then break; fi
  sleep 1
done

echo
$c status || true
echo
echo "== Events"
$c events || true
echo
echo "== Activity log"
$c activity || true
echo
echo "== Broadcasts ($root/wall.txt)"
cat "$root/wall.txt" 2>/dev/null || true
echo
echo "== The daemon's log file ($root/var/log/Orvik.log)"
cat "$root/var/log/Orvik.log" 2>/dev/null || true
echo
echo "== System-log entries, priority first ($root/syslog.txt)"
cat "$root/syslog.txt" 2>/dev/null || true
