#!/bin/sh
# Start-up with and without a long history: CartivoService started against
# cartivo-sim (default scenario, 1 s poll) under a throw-away CARTIVO_ROOT,
# timed from its launch to the first full state a client receives (a
# cartivo-status answer whose Power provider shows the module connected,
# which only the first poll sets), RUNS times for each history:
#   empty   no history file
#   year    a year and a day of readings at 1 s (31.6 million lines, about
#           1.5 GB) whose oldest day is due to be trimmed at start
# Prints, per history, the median and the highest time in ms, and whether the
# year's trim was still running when the client had its answer.
#
# The year's file is built once (YEAR_FILE, default $TMPDIR/cartivo-year.csv;
# kept for later runs) and copied before each run, as the trim rewrites it.
# Goal: the same time to the first state whatever the history holds.
#
# usage: bench/history/startup.sh [BUILD_DIR]     (default: build)
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
runs=${RUNS:-3}
year_file=${YEAR_FILE:-${TMPDIR:-/tmp}/cartivo-year.csv}
service=$build/bin/CartivoService
sim=$build/bin/cartivo-sim
status=$build/bin/cartivo-status
for program in "$service" "$sim" "$status"; do
    [ -x "$program" ] || { echo "missing $program (build CartivoService, cartivo-sim and cartivo-status first)" >&2; exit 2; }
done

. "$here/bench/service_root.sh"
root=$(make_trusted_root)
sim_pid=
service_pid=
stop_service() {
    if [ -n "$service_pid" ]; then
        kill -TERM "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
        service_pid=
    fi
}
cleanup() {
    stop_service
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

if [ ! -s "$year_file" ]; then
    echo "building a year of history at 1 s in $year_file ..." >&2
    perl -e '
        use POSIX qw(strftime);
        my $now = time;
        my $first = $now - 366 * 86400;
        $first -= $first % 86400;
        print "Norvane Cartivo History for machine: bench, firmware version: 2.10\r\n";
        print "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge Remaining,Battery Replacement\r\n";
        for (my $day = $first; $day < $now; $day += 86400) {
            my $date = strftime("%Y-%m-%d", gmtime($day));
            for (my $s = 0; $s < 86400 && $day + $s < $now; ++$s) {
                printf "%sT%02d:%02d:%02d+00:00,12,25.4,0.8,31,%d,0\r\n",
                    $date, $s / 3600, ($s / 60) % 60, $s % 60, 100 - $s % 7;
            }
        }' > "$year_file.part"
    mv "$year_file.part" "$year_file"
fi

write_service_settings "$root" 1
write_history_settings "$root"
start_simulator "$sim" "$root" "$here"
status=$(install_status_client "$root" "$status")
history=$root/var/lib/cartivo/history/history.csv

now_ms() { date +%s%3N; }

# One start (in this shell, so the cleanup always knows the service's pid):
# sets took_ms to the ms to the first full state and trimming to whether the
# trim was still running then (a ".tmp" beside the history).
one_start() {
    CARTIVO_ROOT=$root CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= \
        INVOCATION_ID= "$service" run > "$root/service.out" 2>&1 &
    service_pid=$!
    start=$(now_ms)
    tries=0
    until CARTIVO_ROOT=$root "$status" --json 2>/dev/null | grep -Eq '"CS": *(1|true)[,}]'; do
        tries=$((tries + 1))
        [ $tries -lt 3000 ] || { echo "no full state within 30 s" >&2; cat "$root/service.out" >&2; exit 1; }
        kill -0 "$service_pid" 2>/dev/null || { echo "CartivoService ended" >&2; cat "$root/service.out" >&2; exit 1; }
        sleep 0.01
    done
    end=$(now_ms)
    trimming=no
    [ -e "$history.tmp" ] && trimming=yes
    stop_service
    took_ms=$((end - start))
}

for kind in empty year; do
    : > "$root/times"
    trimming_seen=no
    i=0
    while [ $i -lt "$runs" ]; do
        rm -f "$history" "$history.tmp"
        [ $kind = year ] && cp "$year_file" "$history"
        one_start
        echo "$took_ms" >> "$root/times"
        [ "$trimming" = yes ] && trimming_seen=yes
        i=$((i + 1))
    done
    sort -n "$root/times" | awk -v k="$kind" '{ v[NR] = $1 } END {
        printf "%s_history_start_to_first_state_ms median %d max %d (runs %d)\n", k, v[int((NR + 1) / 2)], v[NR], NR }'
    [ $kind = year ] && echo "year_history_trim_still_running_at_first_state $trimming_seen"
done
