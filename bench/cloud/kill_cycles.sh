#!/bin/bash
# Drawer events through kill -9: CartivoService reports to cartivo-cloud on
# 127.0.0.1 from the simulated cart; CYCLES times (100 by default) EVENTS
# PINs (5 by default, each a different PIN not on the unit's list, so each
# is one drawer event of its own) are typed on the keypad; once the service
# has taken them all and the first has reached the double (which holds each
# answer back DELAY_MS, 100 by default) the service is killed with SIGKILL,
# while it sends, then started again. At the end every event must have
# reached the double.
#
# Prints:
#   cycles N, events made E, received R (unique U), sent again D, lost L
# and exits 1 when L is not 0.
#
# usage: bench/cloud/kill_cycles.sh [BUILD_DIR]     (default: build)
set -u

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
cycles=${CYCLES:-100}
per=${EVENTS:-5}
for program in CartivoService cartivo-sim cartivo-cloud; do
    [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program (build it first)" >&2; exit 2; }
done

. "$here/bench/service_root.sh"
root=$(mktemp -d "${TMPDIR:-/tmp}/cartivo-kill-cycles.XXXXXX")
sim_pid=""
cloud_pid=""
service=""
cleanup() {
    stop_pid "$service"
    stop_pid "$cloud_pid"
    stop_pid "$sim_pid"
    rm -rf "$root"
}
trap cleanup EXIT
trap "exit 1" INT TERM

wait_for() { # seconds command...: polls every 20 ms
    local limit=$(( $1 * 50 )) i=0
    shift
    until "$@"; do
        i=$((i + 1))
        [ $i -lt $limit ] || return 1
        sleep 0.02
    done
}

pin() { # n: "3" and n in six digits 1-7 (keypad digits are 0-7; the unit keeps no trailing 0)
    local n=$1 digits="" i
    for i in 1 2 3 4 5 6; do
        digits="$(( n % 7 + 1 ))$digits"
        n=$(( n / 7 ))
    done
    echo "3$digits"
}

write_service_settings "$root" 3600
cat > "$root/cart.json" <<JSON
{"timeScale": 1, "devices": [
  {"slot": "power", "model": "qd32", "values": {"ac": true, "charge": 90, "cartId": "CART-KILL"}},
  {"slot": "drawer", "model": "qd33", "values": {"config": "33333", "pins": "1234"}}]}
JSON
start_simulator "$build/bin/cartivo-sim" "$root" "$here" "$root/cart.json"
# Each answer is held back a little, so a kill finds sends under way.
echo "{\"drawer_event\": {\"delay_ms\": ${DELAY_MS:-100}}}" > "$root/answers.json"
"$build/bin/cartivo-cloud" --pki "$root/pki" --port-file "$root/cloud.port" --log "$root/requests.jsonl" \
    --answers "$root/answers.json" > "$root/cloud.out" 2>&1 &
cloud_pid=$!
wait_for 30 test -s "$root/cloud.port" || { echo "cartivo-cloud did not start" >&2; exit 1; }
cat > "$root/etc/cartivo/policy.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]
"ServerAddress"="127.0.0.1:$(cat "$root/cloud.port")"
REG
(umask 077 && printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"ApiKey"="bench-key"\n' \
    > "$root/etc/cartivo/secrets.reg")

running() {
    grep -q "^State=RUNNING$" "$root/run/cartivo/status" 2>/dev/null &&
        grep -q "^Pid=$service$" "$root/run/cartivo/status" 2>/dev/null
}
start_service() {
    CARTIVO_ROOT=$root CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= \
        INVOCATION_ID= SSL_CERT_FILE=$root/pki/ca.pem "$build/bin/CartivoService" run >> "$root/service.out" 2>&1 &
    service=$!
    wait_for 60 running || { echo "CartivoService did not start" >&2; tail -20 "$root/service.log" >&2; exit 1; }
}
arrived() { # pin: the double has it
    grep -q "\"pin\":\"$1\"" "$root/requests.jsonl" 2>/dev/null
}
handled() { # count: the service handed that many drawer events to its adapters (three updates each)
    [ "$(grep -c 'adapters states update finished' "$root/service.log" 2>/dev/null)" -ge $(( $1 * 3 )) ]
}

start_service
made=0
during=0
for cycle in $(seq 1 "$cycles"); do
    first=$made
    for _ in $(seq 1 "$per"); do
        "$build/bin/cartivo-sim" ctl --socket "$root/sim.sock" keypad drawer "$(pin $made)" > /dev/null ||
            { echo "the simulator refused a PIN" >&2; exit 1; }
        made=$((made + 1))
    done
    # Every event taken (on the disk), then the kill as the first arrives.
    wait_for 30 handled "$made" || { echo "the service did not take the events of cycle $cycle" >&2; exit 1; }
    wait_for 30 arrived "$(pin $first)"
    kill -KILL "$service"
    wait "$service" 2>/dev/null
    arrived "$(pin $((made - 1)))" || during=$((during + 1))
    start_service
done

all_arrived() {
    [ "$(grep -o '"pin":"3[1-7]*"' "$root/requests.jsonl" | sort -u | wc -l)" -ge "$made" ]
}
wait_for 180 all_arrived
received=$(grep -o '"pin":"3[1-7]*"' "$root/requests.jsonl" | wc -l)
unique=$(grep -o '"pin":"3[1-7]*"' "$root/requests.jsonl" | sort -u | wc -l)
lost=$((made - unique))
echo "cycles $cycles (killed with events still unsent: $during), events made $made, received $received" \
     "(unique $unique), sent again $((received - unique)), lost $lost"
[ "$lost" -eq 0 ]
