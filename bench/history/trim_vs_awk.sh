#!/bin/sh
# The service's trim of a year of history, line for line against awk.
#
# Takes the year of readings at 1 s of year_history.sh (31.6 million lines,
# oldest first, the oldest day more than 365 days old), adds a few lines that
# test the rules rather than the bulk (an old reading after the recent ones,
# a reading without a time, lines without a date, a date before 1970, one in
# the future, an empty line, a line longer than 255 characters), and hands
# it to CartivoService (simulator, 1 s poll) as its history. The adapter's
# construction trims it (forced), on its own thread; the script waits until
# the file has been replaced, stops the service and compares:
#   - the file's start with what an awk program says the trim keeps: the
#     two header lines, then every data line whose date (the local midnight,
#     as standard time, of the "YYYY-MM-DD" before the first "T", as an
#     unsigned 32-bit number) is no older than 365 days before now, or whose
#     date cannot be read; in file order, each ended by CR LF;
#   - the rest of the file: only the readings the service wrote meanwhile,
#     each dated at or after the launch.
# Prints "match" with the line counts, or the first difference (line number
# and both lines). Exit 0 on a match, 1 on a difference, 2 when it cannot
# run.
#
# The comparison is made with the time at launch; when the kept lines would
# differ 10 s later (a local midnight in between) it says so and exits 2:
# run it again.
#
# usage: bench/history/trim_vs_awk.sh [BUILD_DIR]     (default: build)
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
service=$build/bin/CartivoService
sim=$build/bin/cartivo-sim
for program in "$service" "$sim"; do
    [ -x "$program" ] || { echo "missing $program (build CartivoService and cartivo-sim first)" >&2; exit 2; }
done

. "$here/bench/service_root.sh"
. "$here/bench/history/year_history.sh"
root=$(make_trusted_root)
sim_pid=
service_pid=
awk_pid=
cleanup() {
    stop_pid "$awk_pid"
    stop_pid "$service_pid"
    stop_pid "$sim_pid"
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

year_file=$(year_history_file)
history_bench_root "$root" "$sim" "$here"
history=$root/var/lib/cartivo/history/history.csv
given=$root/given.csv

# The service's copy and the awk's input are the same bytes.
cp "$year_file" "$given"
crlf=$(printf '\r')
{
    printf '%sT10:00:00+00:00,12,25.4,0.8,31,90,0%s\n' "$(date -u -d '400 days ago' +%Y-%m-%d)" "$crlf"
    printf '%s%s\n' "$(date -u -d '400 days ago' +%Y-%m-%d)" "$crlf"
    printf '%s%s\n' "$(date -u -d '2 days ago' +%Y-%m-%d)" "$crlf"
    printf 'no date here,12,25.4,0.8,31,90,0%s\n' "$crlf"
    printf '%s\n' "$crlf"
    printf '1969-12-31T23:59:59+00:00,12,25.4,0.8,31,90,0%s\n' "$crlf"
    printf '2099-01-01T00:00:00+00:00,12,25.4,0.8,31,90,0%s\n' "$crlf"
    printf '%sT11:00:00+00:00,12,25.4,0.8,31,90,0,%0300d%s\n' "$(date -u -d '1 day ago' +%Y-%m-%d)" 0 "$crlf"
} >> "$given"
cp "$given" "$history"
original_inode=$(stat -c %i "$history")

launch=$(date +%s)
CARTIVO_ROOT=$root CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= \
    INVOCATION_ID= "$service" run > "$root/service.out" 2>&1 &
service_pid=$!

# What the trim should keep, computed while the service trims. The trim
# takes its time when the adapter is built, within moments of the launch;
# lines that a time 10 s later would judge otherwise (a local midnight in
# between) make the comparison moot.
awk -v now="$launch" -v later="$((launch + 10))" -v count="$root/expected.count" '
    BEGIN { RS = "\n"; ORS = "\r\n"; cutoff = now / 86400.0 - 365.0; cutoffLater = later / 86400.0 - 365.0 }
    { sub(/\r$/, "") }
    NR <= 2 { print; next }
    {
        text = $0
        t = index(text, "T")
        if (t > 0) text = substr(text, 1, t - 1)
        if (!seen || text != last) {
            seen = 1
            last = text
            convertible = (text ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/)
            if (convertible) {
                # the local midnight, daylight saving time not in effect
                date = mktime(substr(text, 1, 4) " " substr(text, 6, 2) " " substr(text, 9, 2) " 0 0 0 0")
                if (date == -1)
                    convertible = 0
                else {
                    date = date % 4294967296
                    if (date < 0) date += 4294967296
                }
            }
            kept = !convertible || cutoff <= date / 86400.0
            if (kept != (!convertible || cutoffLater <= date / 86400.0)) moot = 1
        }
        if (NR == 3 && kept) { untouched = 1; exit }
        if (kept) { print; ++lines }
    }
    END {
        if (moot) print "moot" > count
        else if (untouched) print "untouched" > count
        else print lines + 0 > count
    }' "$given" > "$root/expected.csv" &
awk_pid=$!

tries=0
until [ -e "$history" ] && [ "$(stat -c %i "$history")" != "$original_inode" ] && [ ! -e "$history.tmp" ]; do
    tries=$((tries + 1))
    [ $tries -lt 6000 ] || { echo "the trim did not end within 10 minutes" >&2; exit 2; }
    kill -0 "$service_pid" 2>/dev/null || { echo "CartivoService ended" >&2; cat "$root/service.out" >&2; exit 2; }
    sleep 0.1
done
stop_pid "$service_pid"
service_pid=
wait "$awk_pid" || { echo "awk failed" >&2; exit 2; }
awk_pid=
expected_lines=$(cat "$root/expected.count")
case $expected_lines in
moot) echo "a local midnight is too near: the kept lines could change during the trim; run again" >&2; exit 2 ;;
untouched) echo "the first data line is kept, so the trim leaves the file as it is: nothing to compare" >&2; exit 2 ;;
esac

expected_bytes=$(stat -c %s "$root/expected.csv")
head -c "$expected_bytes" "$history" > "$root/kept.csv"
if ! cmp -s "$root/kept.csv" "$root/expected.csv"; then
    line=$(cmp "$root/kept.csv" "$root/expected.csv" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p')
    [ -n "$line" ] || line=$(($(wc -l < "$root/kept.csv") + 1))
    echo "first difference at line $line"
    echo "  service: $(sed -n "${line}p" "$history" | tr -d '\r')"
    echo "  awk:     $(sed -n "${line}p" "$root/expected.csv" | tr -d '\r')"
    exit 1
fi

# After the kept lines: the service's own readings, none older than the launch.
tail -c "+$((expected_bytes + 1))" "$history" > "$root/after.csv"
launch_text=$(date -d "@$launch" +%Y-%m-%dT%H:%M:%S)
readings=$(wc -l < "$root/after.csv")
stray=$(awk -v from="$launch_text" '{ sub(/\r$/, "") } substr($0, 1, 19) < from || $0 !~ /^[0-9-]+T[0-9:]+[-+][0-9:]+,/' "$root/after.csv" | head -1)
if [ -n "$stray" ]; then
    echo "first difference after the $expected_lines kept data lines: a line that is not a new reading"
    echo "  service: $stray"
    exit 1
fi
given_lines=$(($(wc -l < "$given") - 2))
echo "match: $expected_lines of $given_lines data lines kept, in order, as awk computes; then $readings readings written during the trim"
