#!/bin/sh
# Start-up with and without a long history: CartivoService started against
# cartivo-sim (default scenario, 1 s poll) under a throw-away CARTIVO_ROOT,
# timed from its launch to the first full state a client receives (the
# Power provider showing the module connected, which only the first poll
# sets), RUNS times for each history:
#   empty   no history file
#   year    a year and a day of readings at 1 s (31.6 million lines, about
#           1.5 GB) whose oldest day is due to be trimmed at start
# Prints, per history, the median and the highest time in ms to the pipe
# socket and to the first full state, and whether the year's trim was still
# running when the client had its answer.
#
# How it is timed: the script waits for the pipe socket (one perl process
# checking every millisecond), then starts one `cartivo-status --watch --json` client, which
# stamps every update on arrival; the figure is the arrival stamp of the
# first Power update with the module connected, less the launch time. The
# client is not started before the socket exists: like the application, it
# waits 500 ms after a failed attempt to connect, and that wait, not the
# service, would then be the figure.
#
# The year's file is built once (YEAR_FILE, default $TMPDIR/cartivo-year.csv;
# kept for later runs, see year_history.sh) and copied before each run, as
# the trim rewrites it.
# Goal: at most 100 ms to the first state on a quiet machine, whatever the
# history holds.
#
# usage: bench/history/startup.sh [BUILD_DIR]     (default: build)
#        KINDS="empty" RUNS=5 bench/history/startup.sh   (only the histories named)
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
runs=${RUNS:-3}
service=$build/bin/CartivoService
sim=$build/bin/cartivo-sim
status=$build/bin/cartivo-status
for program in "$service" "$sim" "$status"; do
    [ -x "$program" ] || { echo "missing $program (build CartivoService, cartivo-sim and cartivo-status first)" >&2; exit 2; }
done

. "$here/bench/service_root.sh"
. "$here/bench/history/year_history.sh"
root=$(make_trusted_root)
sim_pid=
service_pid=
client_pid=
stop_service() { stop_pid "$service_pid"; service_pid=; }
stop_client() { stop_pid "$client_pid"; client_pid=; }
cleanup() {
    stop_client
    stop_service
    stop_pid "$sim_pid"
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

kinds=${KINDS:-empty year}
case " $kinds " in *" year "*) year_file=$(year_history_file) ;; esac

history_bench_root "$root" "$sim" "$here"
status=$(install_status_client "$root" "$status")
history=$root/var/lib/cartivo/history/history.csv

now_ms() { date +%s%3N; }
socket=$root/run/cartivo/norvpipe
fifo=$root/watch.fifo

# One start (in this shell, so the cleanup always knows the pids): sets
# socket_ms and took_ms to the ms to the pipe socket and to the first full
# state, and trimming to whether the trim was still running then (a ".tmp"
# beside the history).
one_start() {
    rm -f "$socket" "$fifo"
    mkfifo "$fifo"
    start=$(now_ms)
    CARTIVO_ROOT=$root CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= \
        INVOCATION_ID= "$service" run > "$root/service.out" 2>&1 &
    service_pid=$!
    # One process looks for the socket every millisecond (a shell loop would
    # start a `sleep` each time, and those would compete with the service).
    seen=$(perl -MTime::HiRes=time,sleep -e '
        my ($socket, $pid) = @ARGV;
        my $limit = time + 30;
        until (-S $socket) {
            kill(0, $pid) or do { print "ended\n"; exit };
            time < $limit or do { print "late\n"; exit };
            sleep 0.001;
        }
        printf "%d\n", time * 1000;' "$socket" "$service_pid")
    case $seen in
    ended) echo "CartivoService ended" >&2; cat "$root/service.out" >&2; exit 1 ;;
    late) echo "no pipe socket within 30 s" >&2; cat "$root/service.out" >&2; exit 1 ;;
    esac
    socket_ms=$((seen - start))
    # The client ends by itself after 30 s, so a state that never comes
    # ends the read below.
    CARTIVO_ROOT=$root timeout 30 "$status" --watch --json > "$fifo" 2> "$root/client.err" &
    client_pid=$!
    arrived=
    while IFS= read -r line; do
        case $line in
        *'"provider":"Power"'*'"CS":1'[,}]*)
            arrived=$(printf '%s\n' "$line" | sed -n 's/^{"time":"\([^"]*\)".*/\1/p')
            break ;;
        esac
    done < "$fifo"
    [ -n "$arrived" ] || { echo "no full state within 30 s" >&2; cat "$root/client.err" "$root/service.out" >&2; exit 1; }
    trimming=no
    [ -e "$history.tmp" ] && trimming=yes
    took_ms=$(($(date -d "$arrived" +%s%3N) - start))
    stop_client
    stop_service
}

for kind in $kinds; do
    : > "$root/times"
    trimming_seen=no
    i=0
    while [ $i -lt "$runs" ]; do
        rm -f "$history" "$history.tmp"
        # On disk before the start, as a cart's history is: the copy's
        # write-back is not the start's to pay.
        [ $kind = year ] && cp "$year_file" "$history" && sync "$history"
        one_start
        echo "$socket_ms $took_ms" >> "$root/times"
        [ "$trimming" = yes ] && trimming_seen=yes
        i=$((i + 1))
    done
    awk -v k="$kind" '{ s[NR] = $1; t[NR] = $2 }
        function sort(a, n,   i, j, v) { for (i = 2; i <= n; ++i) { v = a[i]; for (j = i - 1; j > 0 && a[j] > v; --j) a[j + 1] = a[j]; a[j + 1] = v } }
        END {
            sort(s, NR); sort(t, NR); m = int((NR + 1) / 2)
            printf "%s_history_start_to_pipe_socket_ms median %d max %d (runs %d)\n", k, s[m], s[NR], NR
            printf "%s_history_start_to_first_state_ms median %d max %d (runs %d)\n", k, t[m], t[NR], NR
        }' "$root/times"
    [ $kind = year ] && echo "year_history_trim_still_running_at_first_state $trimming_seen"
done
