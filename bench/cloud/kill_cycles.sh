#!/bin/bash
# Drawer events through kill -9: the service's cloud side (the cloud
# adapter and its outbox, `bench_cloud_outbox feed`) reports to
# cartivo-cloud on 127.0.0.1, which holds each answer back DELAY_MS (100 by
# default). CYCLES times (100 by default) it is started, takes EVENTS drawer
# events (5 by default, each with a PIN of its own), and is killed with
# SIGKILL as soon as the first of them reaches the double, while it sends;
# the next start sends what is left first. At the end every event must have
# reached the double.
#
# (The whole service on the simulated cart is killed the same way, twice, by
# the whole-system test CloudSystemTest.DrawerEventsSurviveAnOutageAndKills;
# the simulator stops delivering keypad events to a service started again
# after a few dozen kills, so this loop drives the cloud side directly.)
#
# Prints:
#   cycles N (killed with events still unsent: K), events made E, received R
#   (unique U), sent again D, lost L
# and exits 1 when L is not 0.
#
# usage: bench/cloud/kill_cycles.sh [BUILD_DIR]     (default: build)
set -u

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
cycles=${CYCLES:-100}
per=${EVENTS:-5}
for program in bench_cloud_outbox cartivo-cloud; do
    [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program (build it first)" >&2; exit 2; }
done

. "$here/bench/service_root.sh"
root=$(mktemp -d "${TMPDIR:-/tmp}/cartivo-kill-cycles.XXXXXX")
cloud_pid=""
feeder=""
cleanup() {
    stop_pid "$feeder"
    stop_pid "$cloud_pid"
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

# Each answer is held back a little, so a kill finds sends under way.
echo "{\"drawer_event\": {\"delay_ms\": ${DELAY_MS:-100}}}" > "$root/answers.json"
"$build/bin/cartivo-cloud" --pki "$root/pki" --port-file "$root/cloud.port" --log "$root/requests.jsonl" \
    --answers "$root/answers.json" > "$root/cloud.out" 2>&1 &
cloud_pid=$!
wait_for 30 test -s "$root/cloud.port" || { echo "cartivo-cloud did not start" >&2; exit 1; }
server=127.0.0.1:$(head -1 "$root/cloud.port")

start_feeder() { # first count
    : > "$root/feed.out"
    SSL_CERT_FILE=$root/pki/ca.pem "$build/bin/bench_cloud_outbox" feed "$root/state" "$server" "$1" "$2" \
        >> "$root/feed.out" 2>&1 &
    feeder=$!
}
arrived() { # pin: the double has it
    grep -q "\"pin\":\"$1\"" "$root/requests.jsonl" 2>/dev/null
}
taken() { # n: the feeder took event n
    grep -q "^taken $1$" "$root/feed.out"
}

made=0
during=0
for cycle in $(seq 1 "$cycles"); do
    first=$made
    start_feeder "$made" "$per"
    made=$((made + per))
    wait_for 30 taken $((made - 1)) || { echo "cycle $cycle: the events were not taken" >&2; cat "$root/feed.out" >&2; exit 1; }
    wait_for 30 arrived "$(pin $first)"
    kill -KILL "$feeder"
    wait "$feeder" 2>/dev/null
    arrived "$(pin $((made - 1)))" || during=$((during + 1))
done
start_feeder "$made" 0 # sends what is left
all_arrived() {
    [ "$(grep -o '"pin":"3[1-7]*"' "$root/requests.jsonl" | sort -u | wc -l)" -ge "$made" ]
}
wait_for 180 all_arrived
stop_pid "$feeder"
feeder=""
received=$(grep -o '"pin":"3[1-7]*"' "$root/requests.jsonl" | wc -l)
unique=$(grep -o '"pin":"3[1-7]*"' "$root/requests.jsonl" | sort -u | wc -l)
lost=$((made - unique))
echo "cycles $cycles (killed with events still unsent: $during), events made $made, received $received" \
     "(unique $unique), sent again $((received - unique)), lost $lost"
[ "$lost" -eq 0 ]
