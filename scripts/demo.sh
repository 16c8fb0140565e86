#!/usr/bin/env bash
# Sets up what building and running need, builds the three programs, then
# shows the daemon on the simulated controller in a temporary root: the
# array, a drive failure, what the daemon does about it (the automatic
# rebuild onto the hot spare, or why there is none), the events and the
# activity log, and at the end the daemon's log file and system-log
# entries. Everything started here is stopped again on exit, unless --keep
# is given: then the daemon and the simulator keep running and the script
# prints how to use and stop them. Broadcasts go to a file in the
# temporary root, which is removed unless --keep is given or something
# failed to start.
#
# --scenario FILE runs another scenario (the classic generation's among
# them); --fail DRIVE names the drive of the fire drill: C:P (controller C,
# position code P), or as the console names drives (port:N, pos:TEXT,
# serial:TEXT, optionally after controller:C/). By default the drill fails
# the second member of the first logical drive; it is skipped when the
# array starts out of order, as in a degraded scenario.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [--keep] [--scenario FILE] [--fail DRIVE]" >&2; exit 2; }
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
# A relative scenario is the caller's; the default is the repository's.
case "$scenario" in
  /*|sim/scenarios/default.json) ;;
  *) scenario=$caller_dir/$scenario ;;
esac
[ -f "$scenario" ] || { echo "no scenario file $scenario" >&2; exit 2; }
scenario=$(realpath "$scenario")
fail_controller=0
fail_drive=""
if [ -n "$fail" ]; then
  if [[ "$fail" =~ ^([0-9]+):([0-9]+)$ ]]; then
    fail_controller=${BASH_REMATCH[1]}
    fail_drive=${BASH_REMATCH[2]}
  elif [[ "$fail" =~ ^controller:([0-9]+)/(port:|pos:|serial:).+$ ]]; then
    fail_controller=${BASH_REMATCH[1]}
    fail_drive=$fail
  elif [[ "$fail" =~ ^(port:|pos:|serial:).+$ ]]; then
    fail_drive=$fail
  else
    usage
  fi
fi

# ORVIK_DEMO_BIN names a directory of programs already built (the tests'
# own build): then nothing is set up or built.
bin=${ORVIK_DEMO_BIN:-}
if [ -z "$bin" ]; then
  build_log=$(mktemp "${TMPDIR:-/tmp}/orvik-demo-build-XXXXXX.log")
  printf 'Setting up and building Orvik (full output in %s) ... ' "$build_log"
  if ! { scripts/install_packages.sh jq &&
         ORVIK_BUILD_TARGETS="orvikd orvik-sim orvikctl" scripts/setup.sh; } >"$build_log" 2>&1; then
    echo "failed"
    tail -n 20 "$build_log" >&2
    exit 1
  fi
  echo "done"
  rm -f "$build_log"
  bin=$(realpath "${ORVIK_BUILD_DIR:-build}")/bin
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/orvik-demo-XXXXXX")
sim_pid=""
daemon_pid=""
started=""
cleanup() {
  [ -n "$started" ] && return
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
# Something did not start: its own words, and the root with every file.
fail_start() {
  echo "$1" >&2
  shift
  for f in "$@"; do [ -s "$f" ] && sed 's/^/  /' "$f" >&2; done
  keep=1
  exit 1
}
mkdir -p "$root"/{var/log,var/run,usr/sbin,etc,tmp,run}
export ORVIK_ROOT=$root ORVIK_WALL=file:$root/wall.txt ORVIK_SYSLOG=file:$root/syslog.txt
sock=$root/run/orvik-sim.sock
export ORVIK_DRIVER=unix:$sock
ctl="$bin/orvik-sim ctl --socket $sock"

"$bin/orvik-sim" serve --root "$root" --scenario "$scenario" --socket "$sock" \
  >"$root/orvik-sim.log" 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [ -S "$sock" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
[ -S "$sock" ] || fail_start "The simulator did not start:" "$root/orvik-sim.log"

# The port: outside the kernel's range for outgoing connections, where
# nothing listens now (ORVIK_DEMO_PORT is tried first); a daemon that still
# cannot open it says so, and the next port is tried.
read -r local_low local_high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || local_low=32768
port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
next_port() {
  local p
  for _ in $(seq 50); do
    p=$((10000 + RANDOM % (local_low - 10000)))
    port_free "$p" && { echo "$p"; return; }
  done
  echo 0
}
port=${ORVIK_DEMO_PORT:-}
if [ -z "$port" ] || ! port_free "$port"; then port=$(next_port); fi
c=""
for attempt in 1 2 3; do
  echo "ClientPort=$port" >"$root/etc/ClientPort.dat"
  c="$bin/orvikctl --port $port"
  # In the foreground, as systemd runs it: a child of this script, so the
  # script can wait for its end.
  "$bin/orvikd" --foreground </dev/null >"$root/orvikd.stdout" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 150); do
    $c raw 551 >/dev/null 2>&1 && break
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.2
  done
  if $c raw 551 >/dev/null 2>&1; then break; fi
  if kill -0 "$daemon_pid" 2>/dev/null; then
    fail_start "The daemon runs but does not answer on port $port:" "$root/orvikd.stdout" \
      "$root/var/log/Orvik.log"
  fi
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
  if [ "$attempt" -lt 3 ] && grep -qs "in use" "$root/orvikd.stdout" "$root/var/log/Orvik.log"; then
    echo "(port $port was taken meanwhile; trying another)"
    rm -f "$root/var/log/Orvik.log"
    port=$(next_port)
    continue
  fi
  fail_start "The daemon did not start:" "$root/orvikd.stdout" "$root/var/log/Orvik.log"
done
$c settings set pollInterval=1 >/dev/null
$ctl speed 8000000 >/dev/null

# The first logical drive (not the spare pool) as the daemon shows it:
# "STATE|OPERATION" with the operation's kind and percentage, or "-".
ld_line() {
  $c --json status 2>/dev/null |
    jq -r '[.logicalDrives[] | select(.kind != 8)][0] // empty |
           "\(.stateText)|\(if .operation then "\(.operation.kind) \(.operation.progressPercent)%" else "-" end)"' ||
    true
}

echo "== The simulated controller ($(basename "$scenario")) in $root, watched by orvikd"
$c status || true

echo
if [ -z "$fail_drive" ]; then
  # The second member of the first logical drive, as the simulator holds it.
  # Each generation keeps its logical drives in its own shape.
  target=$($ctl dump | jq -r '
    if .classic then (.classic.logicalDrives[0].slots // [] | map(select(. != null)) | .[1] // empty |
                      "\(.controller) \(.position)")
    elif .mp then (.mp.logicalDrives[0].members // [] | .[1] // empty | "0 \(.position)")
    else ([.controllers[0].logicalDrives[] | select(.kind != 8)][0].spans // [] | flatten |
          .[1] // empty | "0 \(.)") end')
  [ -n "$target" ] || target="0 1"
  fail_controller=${target%% *}
  fail_drive=${target##* }
fi
before=$(ld_line)
if [[ "$before" == Optimal* ]]; then
  drill=$($ctl drive "$fail_controller" "$fail_drive") || exit 2
  read -r drill_controller drill_position drill_name <<<"$drill"
  echo "== Fire drill: $drill_name fails"
  $ctl drive-state "$drill_controller" "$drill_position" 2 >/dev/null
else
  echo "== The array starts out of order (${before%%|*}); the daemon takes it from here"
fi

# Every change is printed as it comes; the wait ends as soon as the outcome
# is plain: optimal again, offline, critical, untouched by the failure, or
# degraded with no rebuild starting.
last=""
quiet=0
changed=""
outcome=""
for _ in $(seq 240); do
  sleep 1
  line=$(ld_line)
  if [ -z "$line" ] && ! kill -0 "$daemon_pid" 2>/dev/null; then
    fail_start "The daemon ended during the drill:" "$root/orvikd.stdout" "$root/var/log/Orvik.log"
  fi
  state=${line%%|*}
  operation=${line##*|}
  if [ "$line" != "$last" ]; then
    if [ "$operation" = "-" ]; then shown="no operation running"; else shown=$operation; fi
    echo "Logical drive: $state, $shown"
    last=$line
    quiet=0
  else
    quiet=$((quiet + 1))
  fi
  [ "$line" != "$before" ] && changed=1
  case "$state|$operation" in
    Offline*) outcome="The logical drive went Offline: its data is unreachable." ;;
    Critical*) outcome="The logical drive is Critical: it lost its redundancy." ;;
    "Optimal|-")
      if [ -n "$changed" ]; then
        outcome="The logical drive is Optimal again."
      elif [ "$quiet" -ge 2 ]; then
        outcome="The logical drive stays Optimal: the failed drive was not one of its members."
      fi ;;
    *"|-")
      [ "$quiet" -eq 1 ] && echo "(waiting for the daemon to start a rebuild)"
      if [ "$quiet" -ge 3 ]; then
        outcome="No rebuild started: the logical drive stays $state (no hot spare, or this driver generation starts none by itself)."
      fi ;;
  esac
  [ -n "$outcome" ] && break
done
echo "${outcome:-The drill did not end within four minutes.}"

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

if [ -n "$keep" ]; then
  cat >"$root/stop" <<EOF
#!/bin/sh
# Stops the demo's daemon and simulator; the files stay in $root.
ORVIK_ROOT=$root "$bin/orvikd" stop >/dev/null 2>&1
kill $sim_pid 2>/dev/null
exit 0
EOF
  chmod +x "$root/stop"
  started=1
  echo
  echo "== The daemon and the simulator keep running. To use them:"
  echo "export ORVIK_ROOT=$root ORVIK_DRIVER=unix:$sock ORVIK_WALL=file:$root/wall.txt ORVIK_SYSLOG=file:$root/syslog.txt"
  echo "export PATH=$bin:\$PATH"
  echo "orvikctl status; orvik-sim ctl --socket $sock dump"
  echo "To stop both: $root/stop"
fi
[ -n "$outcome" ]
