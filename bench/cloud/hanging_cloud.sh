#!/bin/bash
# What a hanging cloud costs the cart: CartivoService run against cartivo-sim
# (default scenario, 1 s power poll), reporting to cartivo-cloud on 127.0.0.1
# that answers at once ("good"), holds every answer back for 60 s
# ("silent"), or sends its answers one byte a second ("drip"). For each:
#
#   <mode>_running_ms         start of the process to RUNNING in the status file
#   <mode>_unplug_ms          power module unplugged to the removal handled ("InterpretDeviceChange: event type: 32772")
#   <mode>_plug_after_130_ms  code 130 sent, module plugged: plug to "The battery connected"
#   <mode>_code132_ms         code 132 sent to "Finished processing control code 132"
#   <mode>_stop_ms            SIGTERM to the end of the process
# (-1: did not come within 60 s; "not delivered": the service refused the code.)
#
# A device change includes the 700 ms the service lets a device settle.
# Goal: stop within 1 s and device changes in their usual time, whatever the
# cloud does.
#
# usage: bench/cloud/hanging_cloud.sh [BUILD_DIR] [MODE...]   (default: build good silent drip)
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
shift || true
modes=${*:-good silent drip}
for program in CartivoService cartivo-sim cartivo-cloud; do
    [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program (build it first)" >&2; exit 2; }
done

. "$here/bench/service_root.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/cartivo-hanging-cloud.XXXXXX")
cleanup() {
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# wait_log FILE FROM NEEDLE: until FILE holds NEEDLE after byte FROM (60 s at most).
wait_log() {
    local tries=0
    until tail -c +"$(($2 + 1))" "$1" 2>/dev/null | grep -qF -- "$3"; do
        tries=$((tries + 1))
        [ $tries -lt 6000 ] || { echo "\"$3\" did not come within 60 s" >&2; return 1; }
        sleep 0.01
    done
}

size_of() {
    stat -c %s "$1" 2>/dev/null || echo 0
}

answers_for() { # mode
    case $1 in
    good) echo '{"config": {"message": {"cart_name": "Bench Cart"}}}' ;;
    silent) echo '{"config": {"delay_ms": 60000}, "power": {"delay_ms": 60000}, "pins": {"delay_ms": 60000},
                   "wifi_samples": {"delay_ms": 60000}, "battery_health": {"delay_ms": 60000}}' ;;
    drip) echo '{"config": {"drip_ms": 1000, "message": {"cart_name": "A cart name sent one byte a second"}},
                 "power": {"drip_ms": 1000, "body": "garbage"}, "pins": {"drip_ms": 1000, "body": "garbage"},
                 "wifi_samples": {"drip_ms": 1000, "body": "garbage"}}' ;;
    esac
}

measure() { # mode
    # A subshell of its own: it stops what it started on every path.
    local root=$work/$1 service cloud t log mark
    pids=""
    trap 'for p in ${pids:-}; do stop_pid "$p"; done' EXIT
    write_service_settings "$root" 1
    start_simulator "$build/bin/cartivo-sim" "$root" "$here"
    pids="$sim_pid"
    answers_for "$1" > "$root/answers.json"
    "$build/bin/cartivo-cloud" --pki "$root/pki" --port-file "$root/cloud.port" --log "$root/requests.jsonl" \
        --answers "$root/answers.json" > "$root/cloud.out" 2>&1 &
    cloud=$!
    pids="$cloud $pids"
    local tries=0
    while [ ! -s "$root/cloud.port" ]; do
        tries=$((tries + 1)); [ $tries -lt 300 ] || { echo "cartivo-cloud did not start" >&2; exit 1; }
        sleep 0.1
    done
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]\n"ServerAddress"="127.0.0.1:%s"\n' \
        "$(cat "$root/cloud.port")" > "$root/etc/cartivo/policy.reg"
    (umask 077 && printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"ApiKey"="bench-key"\n' \
        > "$root/etc/cartivo/secrets.reg")
    export CARTIVO_ROOT=$root CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= \
        INVOCATION_ID= SSL_CERT_FILE=$root/pki/ca.pem
    log=$root/service.log
    t=$(now_ms)
    "$build/bin/CartivoService" run > "$root/service.out" 2>&1 &
    service=$!
    pids="$service $pids"
    tries=0
    until grep -q '^State=RUNNING' "$root/run/cartivo/status" 2>/dev/null; do
        tries=$((tries + 1)); [ $tries -lt 6000 ] || { echo "no RUNNING" >&2; exit 1; }
        sleep 0.01
    done
    echo "$1_running_ms $(($(now_ms) - t))"
    sleep 1

    mark=$(size_of "$log"); t=$(now_ms)
    "$build/bin/cartivo-sim" ctl --socket "$root/sim.sock" unplug power > /dev/null
    # The poll's failed read may see the removal first; the device change is handled all the same.
    wait_log "$log" "$mark" "Service::InterpretDeviceChange: event type: 32772" && echo "$1_unplug_ms $(($(now_ms) - t))" \
        || echo "$1_unplug_ms -1"

    mark=$(size_of "$log")
    "$build/bin/CartivoService" control 130 > /dev/null || echo "$1_code130 not delivered"
    t=$(now_ms)
    "$build/bin/cartivo-sim" ctl --socket "$root/sim.sock" plug power > /dev/null
    wait_log "$log" "$mark" "Power Module Control Message: The battery connected" \
        && echo "$1_plug_after_130_ms $(($(now_ms) - t))" || echo "$1_plug_after_130_ms -1"

    mark=$(size_of "$log"); t=$(now_ms)
    "$build/bin/CartivoService" control 132 > /dev/null || echo "$1_code132 not delivered"
    wait_log "$log" "$mark" "Finished processing control code 132" && echo "$1_code132_ms $(($(now_ms) - t))" \
        || echo "$1_code132_ms -1"

    t=$(now_ms)
    kill -TERM "$service"
    wait "$service" 2>/dev/null || true
    echo "$1_stop_ms $(($(now_ms) - t))"
    pids=${pids#"$service "}
}

for mode in $modes; do
    (measure "$mode")
done
