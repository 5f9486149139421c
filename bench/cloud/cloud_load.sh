#!/bin/sh
# What the cloud costs the running service: CartivoService run against
# cartivo-sim (default scenario, 30 s power poll) measured over DURATION
# seconds (60 by default), once with the cloud off (no ApiKey) and once
# reporting to cartivo-cloud on 127.0.0.1 (power message every 30 s,
# configuration every 300 s), one after the other on the same machine.
#
# Prints one figure per line:
#   off_cpu_seconds / on_cpu_seconds   user + system CPU time of the service over the run
#   off_rss_kib / on_rss_kib           resident memory at the end
#   on_requests                        requests the double received over the run
#   cpu_increase_percent               (on - off) / off * 100
#
# Goal: the cloud adds at most 20 % to the service's idle CPU.
#
# usage: bench/cloud/cloud_load.sh [BUILD_DIR]     (default: build)
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
duration=${DURATION:-60}
settle=${SETTLE:-3}
for program in CartivoService cartivo-sim cartivo-cloud; do
    [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program (build it first)" >&2; exit 2; }
done

. "$here/bench/service_root.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/cartivo-cloud-load.XXXXXX")
cleanup() {
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

cleanup_measure() {
    for pid in $pids; do
        kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
}

started() { # pid
    pids="$1 $pids"
}

wait_file() { # file
    tries=0
    while [ ! -s "$1" ]; do
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "$1 did not appear" >&2; exit 1; }
        sleep 0.1
    done
}

ticks=$(getconf CLK_TCK)
cpu_ns() { # pid: user + system time of the whole process
    awk -v t="$ticks" '{ printf "%.0f\n", ($14 + $15) * 1e9 / t }' "/proc/$1/stat"
}

# measure NAME CLOUD(0|1): runs one service under its own root, prints NAME_cpu_seconds and NAME_rss_kib.
measure() {
    # A subshell of its own: it stops what it started on every path.
    pids=""
    trap cleanup_measure EXIT
    trap "exit 1" INT TERM
    root=$work/$1
    write_service_settings "$root" 30
    start_simulator "$build/bin/cartivo-sim" "$root" "$here"
    started "$sim_pid"
    if [ "$2" = 1 ]; then
        cat > "$root/answers.json" <<JSON
{"config": {"message": {"cart_name": "Bench Cart", "config_poll_interval": 300, "power_usb_poll_interval": 30,
                        "power_message_interval": 30, "pin_poll_interval": 120, "wifi_scan_interval": 600}}}
JSON
        "$build/bin/cartivo-cloud" --pki "$root/pki" --port-file "$root/cloud.port" --log "$root/requests.jsonl" \
            --answers "$root/answers.json" > "$root/cloud.out" 2>&1 &
        started $!
        wait_file "$root/cloud.port"
        cat > "$root/etc/cartivo/policy.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]
"ServerAddress"="127.0.0.1:$(cat "$root/cloud.port")"
REG
        (umask 077 && printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"ApiKey"="bench-key"\n' \
            > "$root/etc/cartivo/secrets.reg")
    fi
    CARTIVO_ROOT=$root CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= \
        INVOCATION_ID= SSL_CERT_FILE=$root/pki/ca.pem "$build/bin/CartivoService" run > "$root/service.out" 2>&1 &
    service=$!
    started $service
    sleep "$settle"
    kill -0 "$service" 2>/dev/null || { echo "CartivoService ended" >&2; cat "$root/service.out" >&2; exit 1; }
    cpu0=$(cpu_ns "$service")
    requests0=$(cat "$root/requests.jsonl" 2>/dev/null | wc -l)
    sleep "$duration"
    cpu1=$(cpu_ns "$service")
    requests1=$(cat "$root/requests.jsonl" 2>/dev/null | wc -l)
    awk -v a="$cpu0" -v b="$cpu1" -v n="$1" 'BEGIN { printf "%s_cpu_seconds %.4f\n", n, (b - a) / 1e9 }'
    echo "$1_rss_kib $(awk '/^VmRSS/ { print $2 }' "/proc/$service/status")"
    if [ "$2" = 1 ]; then echo "$1_requests $((requests1 - requests0))"; fi
}

off=$(measure off 0)
on=$(measure on 1)
printf '%s\n%s\n' "$off" "$on"
printf '%s\n%s\n' "$off" "$on" | awk '
    /^off_cpu_seconds/ { off = $2 } /^on_cpu_seconds/ { on = $2 }
    END { if (off > 0) printf "cpu_increase_percent %.1f\n", (on - off) / off * 100 }'
