#!/usr/bin/env bash
# What a flood by another local user costs the running service, against idle,
# in one run with one poll: CartivoService against cartivo-sim (default
# scenario, power poll every POLL s, history on), the owner's
# `cartivo-status --watch --json` client connected throughout, and four
# windows of WINDOW s each:
#   idle             nobody else talks to the service
#   control          another uid sends code 130 in a loop on the control
#                    socket (cartivo-pipe-probe flood-control)
#   connect-trusted  another uid opens and closes pipe connections in a loop
#                    (cartivo-pipe-probe flood-connect) from a copy installed
#                    where the service trusts it, as a user looping the real
#                    status tool does: each connection is verified and served
#   connect          the same loop from the user's own program (outside the
#                    install folder): refused at accept
# The other user is an id no account has (free ones from 61000 on, a new one
# for each flood, so no window inherits another's per-uid limits or log
# quotas): the probe drops to it and keeps root's file access, so it reaches
# the root under root's home while the service sees that uid. No account is
# created.
#
# Prints one row per window:
#   cpu_ms_60s   service CPU (scheduler time of all its threads) per 60 s
#   core_pct     the same as percent of one core
#   vcs_s        voluntary context switches of all its threads per second
#   peak_rss     highest resident memory of the service so far (KiB)
#   history      history lines written in the window / expected from the poll
#   power        Power updates the owner's client received / expected
#   max_gap_s    longest time between two Power updates in the window (a
#                lost reading shows as a gap of twice the poll or more)
#   log_bytes    bytes added to the service log and the event log
#   attempts     the flood's attempts in the window (and per second)
#
# Needs root (another uid); skipped with the reason otherwise. Local sockets
# only; every process started here is stopped by its pid on every path.
#
# usage: bench/flood/flood_bench.sh [BUILD_DIR]     (default: build)
# environment: WINDOW (seconds per window, default 60), POLL (s, default 1),
#              WINDOWS (which, default "idle control connect-trusted connect")
set -u
export LC_ALL=C

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
window=${WINDOW:-60}
poll=${POLL:-1}
windows=${WINDOWS:-idle control connect-trusted connect}
case $window$poll in *[!0-9]*|'') echo "WINDOW and POLL take whole seconds" >&2; exit 2 ;; esac
service=$build/bin/CartivoService
sim=$build/bin/cartivo-sim
status=$build/bin/cartivo-status
probe=$build/tests/cartivo-pipe-probe

die() { echo "ERROR: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: playing another local user needs root (the probe drops to a spare uid)"
    exit 0
fi
for program in "$service" "$sim" "$status" "$probe"; do
    [ -x "$program" ] || die "missing $program (build CartivoService, cartivo-sim, cartivo-status and cartivo-pipe-probe)"
done
attacker=60999
# next_attacker: the next id from 61000 on that no account has.
next_attacker() {
    attacker=$((attacker + 1))
    while getent passwd "$attacker" >/dev/null; do attacker=$((attacker + 1)); done
    [ "$attacker" -lt 62000 ] || die "no free uid from 61000 to 61999"
}

. "$here/bench/service_root.sh"
root=$(make_trusted_root)
started=()
cleanup() {
    local i
    trap - EXIT INT TERM
    for (( i=${#started[@]}-1; i>=0; i-- )); do stop_pid "${started[i]}"; done
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

write_service_settings "$root" "$poll"
write_history_settings "$root"
start_simulator "$sim" "$root" "$here"
started+=("$sim_pid")
status=$(install_status_client "$root" "$status")
# The trusted flooder lies in the install folder under the application's
# name; the untrusted one beside the root, where the service refuses it.
cp "$probe" "$root/opt/norvane/cartivo/bin/CartivoCartApplication"
chmod go-w "$root/opt/norvane/cartivo/bin/CartivoCartApplication"
mkdir -p "$root/home/attacker"
cp "$probe" "$root/home/attacker/flooder"
export CARTIVO_ROOT=$root
export CARTIVO_EVENT_LOG=$root/events.jsonl
CARTIVO_HID=sim:$root/sim.sock NOTIFY_SOCKET= INVOCATION_ID= "$service" run > "$root/service.out" 2>&1 &
service_pid=$!
started+=("$service_pid")
for i in $(seq 1 1000); do "$status" --json >/dev/null 2>&1 && break; is_alive "$service_pid" || break; sleep 0.01; done
"$status" --json >/dev/null 2>&1 || { cat "$root/service.out" >&2; die "the service gives no state to its client"; }
"$status" --watch --json > "$root/watch.out" 2> "$root/watch.err" < /dev/null &
client_pid=$!
started+=("$client_pid")
sleep 3 # the client has its full state, the polls run
echo "service pid $service_pid, root $root" >&2

ns() { local n=0 t v; for t in /proc/"$service_pid"/task/*/schedstat; do read -r v _ < "$t" 2>/dev/null && n=$((n + v)); done; echo $n; }
vcs() { awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }' /proc/"$service_pid"/task/*/status 2>/dev/null; }
hwm() { awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status"; }
history_lines() { cat "$root"/var/lib/cartivo/history/*.csv 2>/dev/null | wc -l; }
power_updates() { grep -c '"Power"' "$root/watch.out" || true; }
log_bytes() { cat "$root/service.log" "$root/events.jsonl" 2>/dev/null | wc -c; }
stamp() { date '+%Y-%m-%d %H:%M:%S.%3N'; }
# max_gap FROM TO: the longest time in seconds between two Power updates the
# client received from FROM to TO (stamps as the client writes them).
max_gap() {
    awk -v from="$1" -v to="$2" '
        function seconds(t) { return substr(t, 9, 2) * 86400 + substr(t, 12, 2) * 3600 + substr(t, 15, 2) * 60 + substr(t, 18) }
        /"provider":"Power"/ {
            t = substr($0, index($0, "\"time\":\"") + 8, 23)
            if (t < from || t > to) next
            if (last != "" && seconds(t) - seconds(last) > gap) gap = seconds(t) - seconds(last)
            last = t
        }
        END { printf "%.2f\n", gap }' "$root/watch.out"
}

# flood MODE EXECUTABLE: runs the probe as the other uid in back-to-back
# rounds (each is bounded at 10 s and 200000 attempts) until the window's
# end, each round stopped by its pid; sets attempts.
flood() {
    local mode=$1 program=$2 end=$(( $(date +%s%N) + window * 1000000000 )) left out pid n
    attempts=0
    next_attacker
    while left=$(( (end - $(date +%s%N)) / 1000000 )); [ "$left" -gt 50 ]; do
        out=$root/flood-$mode-$attempts.out
        CARTIVO_PROBE_UID=$attacker "$program" "$mode" "$(( left < 10000 ? left : 10000 ))" > "$out" 2>&1 < /dev/null &
        pid=$!
        started+=("$pid")
        while is_alive "$pid" && ! grep -qs '^FLOODED' "$out"; do sleep 0.05; done
        stop_pid "$pid"
        n=$(sed -n 's/^FLOODED //p' "$out")
        [ -n "$n" ] || { cat "$out" >&2; die "the $mode flood did not run"; }
        attempts=$((attempts + n))
        rm -f "$out"
    done
}

printf '%-16s %10s %8s %8s %9s %9s %9s %9s %10s %18s\n' window cpu_ms_60s core_pct vcs_s peak_rss history power max_gap_s log_bytes attempts
for name in $windows; do
    ns0=$(ns); vc0=$(vcs); h0=$(history_lines); p0=$(power_updates); b0=$(log_bytes)
    t0=$(date +%s%N); s0=$(stamp)
    attempts=-
    case $name in
    idle) sleep "$window" ;;
    control) flood flood-control "$root/home/attacker/flooder" ;;
    connect) flood flood-connect "$root/home/attacker/flooder" ;;
    connect-trusted) flood flood-connect "$root/opt/norvane/cartivo/bin/CartivoCartApplication" ;;
    *) die "unknown window '$name' (idle, control, connect, connect-trusted)" ;;
    esac
    t1=$(date +%s%N); s1=$(stamp)
    is_alive "$service_pid" || { cat "$root/service.out" >&2; die "the service ended during the $name window"; }
    is_alive "$client_pid" || { cat "$root/watch.err" >&2; die "the owner's client ended during the $name window"; }
    ns1=$(ns); vc1=$(vcs); h1=$(history_lines); p1=$(power_updates); b1=$(log_bytes)
    awk -v name="$name" -v w="$((t1 - t0))" -v cpu="$((ns1 - ns0))" -v vc="$((vc1 - vc0))" -v hwm="$(hwm)" \
        -v h="$((h1 - h0))" -v p="$((p1 - p0))" -v b="$((b1 - b0))" -v poll="$poll" -v a="$attempts" \
        -v gap="$(max_gap "$s0" "$s1")" 'BEGIN {
        s = w / 1e9
        expected = int(s / poll)
        printf "%-16s %10.1f %8.2f %8.1f %9d %4d/%-4d %4d/%-4d %9.2f %10d %18s\n", name, cpu / 1e6 * 60 / s,
            cpu / 1e7 / s, vc / s, hwm, h, expected, p, expected, gap, b,
            a == "-" ? "-" : sprintf("%d (%.0f/s)", a, a / s)
    }'
done
