#!/bin/bash
# What another local user can do by holding a settings lock: CartivoService
# run against cartivo-sim (default scenario, 1 s power poll) while a
# throw-away uid holds var/lib/cartivo/state.reg.lock (the lock of the file
# code 131 stores into), left readable by
# everyone as earlier versions made it, with flock(1) for HOLD seconds
# (30 by default). Needs root (to play the other user).
#
#   polls_while_held          power polls logged in the 10 s after the hold began (about 10 when unaffected)
#   code131_ms                code 131 (which stores a value) sent to "Finished processing control code 131"
#                             (-1: not within 20 s)
#   second_hold               what a second attempt by the user at the lock gets: "held", "busy"
#                             (someone holds it) or "refused" (the user cannot open it)
#   stop_ms                   SIGTERM to the end of the process, the lock still held
#
# usage: bench/flood/lock_hold.sh [BUILD_DIR]     (default: build)
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
hold=${HOLD:-30}
[ "$(id -u)" = 0 ] || { echo "playing another user needs root" >&2; exit 2; }
for program in CartivoService cartivo-sim; do
    [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program (build it first)" >&2; exit 2; }
done
. "$here/bench/service_root.sh"

uid=61000
while getent passwd "$uid" > /dev/null; do uid=$((uid + 1)); done
root=$(mktemp -d "${TMPDIR:-/tmp}/cartivo-lock-hold.XXXXXX")
chmod 755 "$root"
pids=""
cleanup() {
    for p in $pids; do stop_pid "$p"; done
    rm -rf "$root"
}
trap cleanup EXIT
trap "exit 1" INT TERM

now_ms() { echo $(($(date +%s%N) / 1000000)); }
polls() { grep -c "HandleUsbPowerModuleTimer loop" "$root/service.log" 2>/dev/null || true; }

write_service_settings "$root" 1
chmod 755 "$root/etc" "$root/etc/cartivo"
start_simulator "$build/bin/cartivo-sim" "$root" "$here"
pids="$sim_pid"
export CARTIVO_ROOT=$root CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= INVOCATION_ID=
"$build/bin/CartivoService" run > "$root/service.out" 2>&1 &
service=$!
pids="$service $pids"
tries=0
until grep -q '^State=RUNNING' "$root/run/cartivo/status" 2>/dev/null; do
    tries=$((tries + 1)); [ $tries -lt 3000 ] || { echo "no RUNNING" >&2; exit 1; }
    sleep 0.01
done

lock=$root/var/lib/cartivo/state.reg.lock
mkdir -p "$(dirname "$lock")"
: > "$lock"
chmod 644 "$lock"
setpriv --reuid="$uid" --regid="$uid" --clear-groups flock -n "$lock" sleep "$hold" &
holder=$!
pids="$holder $pids"
sleep 0.5
before=$(polls)
mark=$(stat -c %s "$root/service.log")
t=$(now_ms)
"$build/bin/CartivoService" control 131 > /dev/null 2>&1 &
pids="$! $pids"
code131=-1
for _ in $(seq 1 2000); do
    if tail -c +"$((mark + 1))" "$root/service.log" | grep -q "Finished processing control code 131"; then
        code131=$(($(now_ms) - t)); break
    fi
    sleep 0.01
done
remaining=$((10000 - ($(now_ms) - t)))
[ $remaining -gt 0 ] && sleep "$(awk -v ms=$remaining 'BEGIN { printf "%.2f", ms / 1000 }')"
echo "polls_while_held $(($(polls) - before))"
echo "code131_ms $code131"
rc=0
setpriv --reuid="$uid" --regid="$uid" --clear-groups flock -n -E 99 "$lock" true 2> /dev/null || rc=$?
case $rc in 0) echo "second_hold held" ;; 99) echo "second_hold busy" ;; *) echo "second_hold refused" ;; esac
t=$(now_ms)
kill -TERM "$service"
wait "$service" 2>/dev/null || true
echo "stop_ms $(($(now_ms) - t))"
pids=${pids#"$service "}
