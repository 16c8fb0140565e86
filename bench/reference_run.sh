#!/usr/bin/env bash
# orvik_request_rate beside the reference pair, on the same processors: per
# code and mode, REPEATS times a reference repeat (echo / orvikd / echo with
# the minimal echo and client, one orvikd kept running) and a repeat of
# orvik_request_rate (its own echo, client and orvikd), taking turns going
# first, so that the load of a shared machine falls on both alike. Prints
# both ratio sets (min/median/max), the generators' share of their threads'
# time spent running or ready to run against the echo, the median ratio of
# orvikd's CPU per request to the echo's in both (schedstat), and how far
# the benchmark's median ratio is from the reference's; writes all of it to
# a JSON file.
#   bench/reference_run.sh [--seconds S] [--repeats N] [--cpu C] [--client-cpus LIST]
#                          [--codes 114,12,160] [--modes lockstep,pipelined,clients]
#                          [--json FILE]
# (build/ must hold a build). Both servers sit on processor C, both load
# generators and the simulators on LIST. Like orvik_request_rate, a repeat
# whose generator was busy more than 1/1.5 of its threads' or its
# processors' time against the echo (it could not have driven the echo 1.5
# times faster) claims no ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=2
repeats=5
server_cpu=2
client_cpus=3-6
codes=114,12,160
modes=lockstep,pipelined,clients
json=orvik_reference_run.json
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2 ;;
    --repeats) repeats=$2 ;;
    --cpu) server_cpu=$2 ;;
    --client-cpus) client_cpus=$2 ;;
    --codes) codes=$2 ;;
    --modes) modes=$2 ;;
    --json) json=$2 ;;
    *) echo "usage: $0 [--seconds S] [--repeats N] [--cpu C] [--client-cpus LIST]" \
         "[--codes LIST] [--modes LIST] [--json FILE]" >&2; exit 2 ;;
  esac
  shift 2
done
scripts/install_packages.sh jq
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
taskset -c "$client_cpus" "$bin/orvik-sim" serve --root "$root" \
  --scenario sim/scenarios/default.json --socket "$sock" >/dev/null 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
"$bin/orvikd" </dev/null >/dev/null 2>&1
for _ in $(seq 100); do [ -s "$root/var/run/Orvik.pid" ] && break; sleep 0.1; done
pid=$(cat "$root/var/run/Orvik.pid")
taskset -a -pc "$server_cpu" "$pid" >/dev/null
client() { taskset -c "$client_cpus" "$bin/orvik_minimal_client" "$@"; }
client_processors=$(taskset -c "$client_cpus" nproc)
# The first database build ends before anything is measured.
for _ in $(seq 100); do client "$port" 114 8 1 1 1 0.05 >/dev/null 2>&1 && break; sleep 0.1; done

# Nanoseconds on a processor of every thread of process $1 so far.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{t += $1} END {printf "%.0f", t}'; }
# "RATE SHARE NS" of one minimal-client run against server $1 (SHARE, %:
# its threads' time running or ready to run, or its processors' time it
# used, whichever is more; NS: the server's CPU per request).
run() {
  local server=$1 c0 out c1
  shift
  c0=$(cpu_ns "$server")
  out=$(client "$@") || return 0
  c1=$(cpu_ns "$server")
  awk -v c="$((c1 - c0))" -v p="$client_processors" '{
    for (i = 1; i < NF; i++) {
      if ($i == "ready") s = $(i + 1)
      if ($i == "CPU") u = $(i + 1) * $(i + 4) / p
    }
    printf "%s %.0f %.1f\n", $1, (u > s ? u : s), c / $(NF - 1)}' <<<"$out"
}
# min, median and max of the numbers on standard input, as JSON (null: none).
spread() {
  sort -g | awk '{v[NR] = $1}
    END {
      if (!NR) {print "null"; exit}
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "{\"min\":%.4f,\"median\":%.4f,\"max\":%.4f}\n", v[1], m, v[NR]
    }'
}
# One reference repeat (echo / orvikd / echo) of a code and mode, as JSON.
reference() {
  local code=$1 bytes=$2 echo_port=$3 shape=$4 e1="" s1 n1 d="" sd nd e2="" s2 n2
  read -r e1 s1 n1 < <(run "$echo_pid" "$echo_port" "$code" "$bytes" $shape "$seconds")
  read -r d sd nd < <(run "$pid" "$port" "$code" "$bytes" $shape "$seconds")
  read -r e2 s2 n2 < <(run "$echo_pid" "$echo_port" "$code" "$bytes" $shape "$seconds")
  if [ -z "$e1" ] || [ -z "$d" ] || [ -z "$e2" ]; then
    echo "code $code: a reference run failed" >&2
    return 0
  fi
  awk -v a="$e1" -v d="$d" -v b="$e2" -v s1="$s1" -v s2="$s2" -v n1="$n1" -v nd="$nd" \
    -v n2="$n2" 'BEGIN {
    s = (s1 > s2 ? s1 : s2) / 100
    r = s > 1 / 1.5 ? "null" : sprintf("%.4f", 2 * d / (a + b))
    printf "{\"echoBefore\":%s,\"orvikd\":%s,\"echoAfter\":%s,\"ratio\":%s,", a, d, b, r
    printf "\"generatorShare\":%.3f,\"orvikdNsPerRequest\":%s,\"echoNsPerRequest\":%.1f}\n",
      s, nd, (n1 + n2) / 2}'
}
# One repeat of orvik_request_rate's own run of a code and mode (its own
# world, warm-up included), as JSON.
benchmark() {
  "$bin/orvik_request_rate" --what rate --codes "$1" --modes "$2" --seconds "$seconds" \
    --repeats 1 --cpu "$server_cpu" --client-cpus "$client_cpus" \
    --json "$root/rate.json" >"$root/rate.out" 2>&1 || { cat "$root/rate.out" >&2; return 0; }
  jq -c '.rate[0].repeats[]' "$root/rate.json"
}
# The spread of repeats (one JSON object a line on standard input).
summary() {
  local all
  all=$(jq -s .)
  jq -n --argjson reps "$all" \
    --argjson ratio "$(jq -r '.[] | select(.ratio != null) | .ratio' <<<"$all" | spread)" \
    --argjson share "$(jq -r '.[].generatorShare' <<<"$all" | spread)" \
    --argjson cpu "$(jq -r '.[] | select(.ratio != null) | .orvikdNsPerRequest / .echoNsPerRequest' \
      <<<"$all" | spread)" \
    '{ratio: $ratio, generatorShare: $share, cpuPerRequestRatio: $cpu,
      claimedRepeats: ($reps | map(select(.ratio != null)) | length), repeats: $reps}'
}
text() { jq -r 'if .ratio then "\(.ratio.min) \(.ratio.median) \(.ratio.max)" |
  split(" ") | map(tonumber * 100 | round / 100 | tostring) | join(" ") else "none" end' <<<"$1"; }
share() { jq -r '(.generatorShare.median // 0) * 100 | round | tostring + " %"' <<<"$1"; }
cpu() { jq -r '(.cpuPerRequestRatio.median // 0) * 100 | round / 100 | tostring' <<<"$1"; }

printf 'servers on processor %s, load generators on %s; %s repeats of %s s\n' \
  "$server_cpu" "$client_cpus" "$repeats" "$seconds"
printf '%-4s %-10s %-20s %9s   %-20s %9s   %-9s %s\n' code mode "reference min/med/max" \
  generator "benchmark min/med/max" generator "CPU/req" "benchmark - reference"
rows=()
for code in ${codes//,/ }; do
  case $code in 114) bytes=8 ;; 12) bytes=4 ;; 160) bytes=842 ;; *) echo "code $code?" >&2; exit 2 ;; esac
  "$bin/orvik_minimal_echo" "$bytes" > "$root/echo.port" &
  echo_pid=$!
  for _ in $(seq 100); do [ -s "$root/echo.port" ] && break; sleep 0.05; done
  taskset -pc "$server_cpu" "$echo_pid" >/dev/null
  echo_port=$(cat "$root/echo.port")
  for mode in ${modes//,/ }; do
    case $mode in
      lockstep) shape="1 1 1" ;; pipelined) shape="4 1 64" ;; clients) shape="64 1 1" ;;
      *) echo "mode $mode?" >&2; exit 2 ;;
    esac
    # A short warm-up of both servers, not counted (orvik_request_rate has
    # its own).
    run "$echo_pid" "$echo_port" "$code" "$bytes" $shape 0.2 >/dev/null
    run "$pid" "$port" "$code" "$bytes" $shape 0.2 >/dev/null
    refs=()
    bens=()
    for r in $(seq "$repeats"); do
      if [ $((r % 2)) -eq 1 ]; then
        refs+=("$(reference "$code" "$bytes" "$echo_port" "$shape")")
        bens+=("$(benchmark "$code" "$mode")")
      else
        bens+=("$(benchmark "$code" "$mode")")
        refs+=("$(reference "$code" "$bytes" "$echo_port" "$shape")")
      fi
    done
    ref=$(printf '%s\n' "${refs[@]}" | grep . | summary)
    ben=$(printf '%s\n' "${bens[@]}" | grep . | summary)
    row=$(jq -n --argjson code "$code" --arg mode "$mode" --argjson ref "$ref" --argjson ben "$ben" \
      '{code: $code, mode: $mode, reference: $ref, benchmark: $ben,
        difference: (if $ref.ratio and $ben.ratio
                     then $ben.ratio.median / $ref.ratio.median - 1 else null end)}')
    rows+=("$row")
    printf '%-4s %-10s %-20s %9s   %-20s %9s   %-9s %s\n' "$code" "$mode" "$(text "$ref")" \
      "$(share "$ref")" "$(text "$ben")" "$(share "$ben")" "$(cpu "$ref"):$(cpu "$ben")" \
      "$(jq -r 'if .difference then (.difference * 1000 | round / 10 | tostring) + " %"
                else "no ratio to compare" end' <<<"$row")"
  done
  kill "$echo_pid"; wait "$echo_pid" 2>/dev/null || true
  echo_pid=""
done
printf '%s\n' "${rows[@]}" | jq -s --argjson s "$seconds" --argjson n "$repeats" \
  --argjson cpu "$server_cpu" --arg clients "$client_cpus" --arg kernel "$(uname -r)" \
  --argjson processors "$(nproc --all)" \
  '{machine: {processors: $processors, kernel: $kernel},
    options: {seconds: $s, repeats: $n, cpu: $cpu, clientCpus: $clients},
    rows: .}' > "$json.new"
mv "$json.new" "$json"
echo "results in $json"
