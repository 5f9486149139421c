#!/bin/sh
# The running service's cost at a 1 s power poll: CartivoService run against
# cartivo-sim (the default scenario) under a throw-away CARTIVO_ROOT, measured
# over DURATION seconds (60 by default) after a short settling time.
# SCENARIO=FILE plays another cart (sim/scenarios/vt-cart.json, cv-cart.json)
# and POLL=SECONDS sets another poll interval, for example
#   SCENARIO=sim/scenarios/cv-cart.json POLL=30 bench/power/service_load.sh
#
# Prints one figure per line:
#   cpu_seconds                   user + system CPU time of the service over the run
#   rss_kib                       resident memory at the end
#   peak_rss_kib                  highest resident memory of the process
#   voluntary_context_switches    of all the service's threads over the run
#   polls                         power polls logged over the run
#   exchanges_per_poll            feature reports the power module served per poll
#                                 (the simulator's count over the run / polls)
#
# Goal: at most half the CPU and no more memory than a typical UPS-monitoring
# driver + daemon + logger doing the same 1 s poll and log (this script only
# prints our figures).
#
# usage: bench/power/service_load.sh [BUILD_DIR]     (default: build)
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
duration=${DURATION:-60}
settle=${SETTLE:-3}
scenario=${SCENARIO:-$here/sim/scenarios/default.json}
case $scenario in /*) ;; *) scenario=$here/$scenario ;; esac
poll=${POLL:-1}
case $poll in ''|*[!0-9]*) echo "POLL takes a whole number of seconds" >&2; exit 2 ;; esac
service=$build/bin/CartivoService
sim=$build/bin/cartivo-sim
for program in "$service" "$sim"; do
    [ -x "$program" ] || { echo "missing $program (build CartivoService and cartivo-sim first)" >&2; exit 2; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/cartivo-load.XXXXXX")
sim_pid=
service_pid=
cleanup() {
    [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

. "$here/bench/service_root.sh"
write_service_settings "$root" "$poll"
start_simulator "$sim" "$root" "$here" "$scenario"

CARTIVO_ROOT=$root CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= \
    INVOCATION_ID= "$service" run > "$root/service.out" 2>&1 &
service_pid=$!
sleep "$settle"
kill -0 "$service_pid" 2>/dev/null || { echo "CartivoService ended" >&2; cat "$root/service.out" >&2; exit 1; }

# CPU time in nanoseconds from the scheduler's per-thread accounting when the
# kernel keeps it (finer than the clock ticks of /proc/PID/stat), else ticks.
if [ -r "/proc/$service_pid/schedstat" ]; then
    cpu_ns() { cat /proc/"$service_pid"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
else
    ticks=$(getconf CLK_TCK)
    cpu_ns() { awk -v t="$ticks" '{ printf "%.0f\n", ($14 + $15) * 1e9 / t }' "/proc/$service_pid/stat"; }
fi
switches() { cat /proc/"$service_pid"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
polls() { grep -c 'HandleUsbPowerModuleTimer loop' "$root/service.log" || true; }
# Feature reports read from and written to the power module so far.
exchanges() {
    "$sim" ctl --socket "$root/sim.sock" status \
        | awk '/^power:/ { p = 1; next } /^[^ ]/ { p = 0 } p && /feature reports:/ { print $3 + $5; exit }'
}

cpu0=$(cpu_ns)
switches0=$(switches)
polls0=$(polls)
exchanges0=$(exchanges)
sleep "$duration"
cpu1=$(cpu_ns)
switches1=$(switches)
polls1=$(polls)
exchanges1=$(exchanges)

awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "cpu_seconds %.4f\n", (b - a) / 1e9 }'
echo "rss_kib $(awk '/^VmRSS/ { print $2 }' "/proc/$service_pid/status")"
echo "peak_rss_kib $(awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status")"
echo "voluntary_context_switches $((switches1 - switches0))"
echo "polls $((polls1 - polls0))"
awk -v a="${exchanges0:-0}" -v b="${exchanges1:-0}" -v p="$((polls1 - polls0))" \
    'BEGIN { printf "exchanges_per_poll %.1f\n", (p > 0 ? (b - a) / p : 0) }'
