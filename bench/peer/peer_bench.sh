#!/usr/bin/env bash
# The service beside a UPS-monitoring peer (Network UPS Tools) in the same
# window on this machine, both at a 1 s poll:
#   ours  CartivoService against cartivo-sim (default scenario), history on,
#         one `cartivo-status --watch` client
#   NUT   dummy-ups (pollinterval 1) + upsd (127.0.0.1 only) + upslog (1 line/s)
# nut-server and nut-client are installed from Debian when missing (root is
# needed for that and for NUT, which drops to its user 'nut'). Everything
# listens on loopback or a local socket; every process started here is
# stopped by its pid.
#
# Prints for both: CPU ms per 60 s (scheduler time of all their processes;
# ours without the simulator, which stands in for the hardware, and without
# the client, shown apart), peak RSS, voluntary context switches per second,
# exchanges per poll (ours: feature reports the module served; NUT: the
# driver's updates, one per poll by its pollinterval), then ours / NUT.
#
# usage: bench/peer/peer_bench.sh [BUILD_DIR]   (default: build)
# environment: WINDOW (seconds, default 60), NUT_PORT (default 34931)
set -u
export LC_ALL=C

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
window=${WINDOW:-60}
port=${NUT_PORT:-34931}
service=$build/bin/CartivoService
sim=$build/bin/cartivo-sim
status=$build/bin/cartivo-status

die() { echo "ERROR: $*" >&2; exit 1; }
for program in "$service" "$sim" "$status"; do
    [ -x "$program" ] || die "missing $program (build CartivoService, cartivo-sim and cartivo-status first)"
done
[ "$(id -u)" = 0 ] || die "run as root (apt-get, and NUT drops privileges to user 'nut')"

if ! dpkg -s nut-server nut-client >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null || die "apt-get update failed"
    apt-get install -y -q nut-server nut-client >/dev/null || die "apt-get install nut-server nut-client failed"
fi
drv=/lib/nut/dummy-ups
upsd=/lib/nut/upsd
[ -x "$drv" ] && [ -x "$upsd" ] && command -v upslog >/dev/null && command -v upsc >/dev/null \
    || die "NUT binaries missing"

. "$here/bench/service_root.sh"
root=$(make_trusted_root)
# NUT drops to its user 'nut', which must reach its files: a folder of its own.
nut=$(mktemp -d "${TMPDIR:-/tmp}/nut-peer.XXXXXX")
started=()
cleanup() {
    local i
    trap - EXIT INT TERM
    for (( i=${#started[@]}-1; i>=0; i-- )); do stop_pid "${started[i]}"; done
    rm -rf "$root" "$nut"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ------------------------------------------------------------------ ours
write_service_settings "$root" 1
write_history_settings "$root"
start_simulator "$sim" "$root" "$here"
started+=("$sim_pid")
status=$(install_status_client "$root" "$status")
export CARTIVO_ROOT=$root
CARTIVO_HID=sim:$root/sim.sock CARTIVO_EVENT_LOG=$root/events.jsonl NOTIFY_SOCKET= INVOCATION_ID= \
    "$service" run > "$root/service.out" 2>&1 &
service_pid=$!
started+=("$service_pid")
for i in $(seq 1 1000); do "$status" --json >/dev/null 2>&1 && break; is_alive "$service_pid" || break; sleep 0.01; done
"$status" --json >/dev/null 2>&1 || { cat "$root/service.out" >&2; die "the service gives no state to its client"; }
"$status" --watch --stream > "$root/watch.out" 2>&1 < /dev/null &
client_pid=$!
started+=("$client_pid")

# ------------------------------------------------------------------- NUT
mkdir -p "$nut/etc" "$nut/state" "$nut/log"
cat > "$nut/etc/nut.conf" <<CONF
MODE=standalone
CONF
cat > "$nut/etc/ups.conf" <<CONF
maxretry = 3
[ups]
    driver = dummy-ups
    port = $nut/etc/ups.dev
    mode = dummy-once
    pollinterval = 1
    desc = "peer"
CONF
cat > "$nut/etc/ups.dev" <<'CONF'
device.type: ups
ups.status: OL
ups.load: 23
ups.temperature: 31.5
battery.charge: 100
battery.runtime: 2520
battery.voltage: 54.6
battery.temperature: 28.4
input.voltage: 231.2
input.frequency: 50.0
output.voltage: 230.0
CONF
cat > "$nut/etc/upsd.conf" <<CONF
LISTEN 127.0.0.1 $port
STATEPATH $nut/state
MAXAGE 15
CONF
cat > "$nut/etc/upsd.users" <<'CONF'
[monuser]
    password = peerbench
    upsmon primary
CONF
chmod 755 "$nut"
chown -R root:nut "$nut/etc"; chmod 750 "$nut/etc"; chmod 640 "$nut"/etc/*
chown nut:nut "$nut/state" "$nut/log"; chmod 770 "$nut/state" "$nut/log"
export NUT_CONFPATH=$nut/etc NUT_STATEPATH=$nut/state NUT_ALTPIDPATH=$nut/state
target=ups@127.0.0.1:$port
upsc "$target" >/dev/null 2>&1 && die "something already answers on 127.0.0.1:$port"
"$drv" -a ups -F > "$nut/log/driver.out" 2>&1 &
drv_pid=$!; started+=("$drv_pid")
for i in $(seq 1 1000); do [ -S "$nut/state/dummy-ups-ups" ] && break; is_alive "$drv_pid" || break; sleep 0.01; done
"$upsd" -F > "$nut/log/upsd.out" 2>&1 &
upsd_pid=$!; started+=("$upsd_pid")
for i in $(seq 1 1500); do upsc "$target" 2>/dev/null | grep -q '^battery.charge: ' && break; is_alive "$upsd_pid" || break; sleep 0.01; done
upsc "$target" 2>/dev/null | grep -q '^battery.charge: ' || { cat "$nut/log/upsd.out" >&2; die "upsd never answered"; }
upslog -s "$target" -l "$nut/log/upslog.log" -i 1 -F -u nut \
    -f '%TIME @Y-@m-@d @H:@M:@S% %VAR battery.charge% %VAR battery.voltage% %VAR input.voltage% %VAR ups.load% %VAR ups.temperature%' \
    > "$nut/log/upslog.out" 2>&1 &
log_pid=$!; started+=("$log_pid")

# ---------------------------------------------------------------- window
sleep 3 # both settle
ns() { local n=0 p t; for p in "$@"; do for t in /proc/"$p"/task/*/schedstat; do read -r v _ < "$t" && n=$((n + v)); done; done; echo $n; }
vcs() { local n=0 p v; for p in "$@"; do for v in $(awk '/^voluntary_ctxt_switches/ { print $2 }' /proc/"$p"/task/*/status); do n=$((n + v)); done; done; echo $n; }
hwm() { local n=0 p; for p in "$@"; do n=$((n + $(awk '/^VmHWM/ { print $2 }' /proc/"$p"/status))); done; echo $n; }
exchanges() {
    "$sim" ctl --socket "$root/sim.sock" status \
        | awk '/^power:/ { p = 1; next } /^[^ ]/ { p = 0 } p && /feature reports:/ { print $3 + $5; exit }'
}
polls() { grep -c 'HandleUsbPowerModuleTimer loop' "$root/service.log" || true; }

ours=("$service_pid"); theirs=("$drv_pid" "$upsd_pid" "$log_pid")
o_ns0=$(ns "${ours[@]}"); c_ns0=$(ns "$client_pid"); n_ns0=$(ns "${theirs[@]}")
o_vc0=$(vcs "${ours[@]}"); n_vc0=$(vcs "${theirs[@]}")
x0=$(exchanges); p0=$(polls); l0=$(wc -l < "$nut/log/upslog.log")
t0=$(date +%s%N)
sleep "$window"
for p in "${ours[@]}" "${theirs[@]}" "$client_pid"; do is_alive "$p" || die "process $p ended during the window"; done
o_ns1=$(ns "${ours[@]}"); c_ns1=$(ns "$client_pid"); n_ns1=$(ns "${theirs[@]}")
o_vc1=$(vcs "${ours[@]}"); n_vc1=$(vcs "${theirs[@]}")
x1=$(exchanges); p1=$(polls); l1=$(wc -l < "$nut/log/upslog.log")
t1=$(date +%s%N)
o_hwm=$(hwm "${ours[@]}"); c_hwm=$(hwm "$client_pid"); n_hwm=$(hwm "${theirs[@]}")

awk -v w="$((t1 - t0))" -v ons="$((o_ns1 - o_ns0))" -v cns="$((c_ns1 - c_ns0))" -v nns="$((n_ns1 - n_ns0))" \
    -v ovc="$((o_vc1 - o_vc0))" -v nvc="$((n_vc1 - n_vc0))" -v ohwm="$o_hwm" -v chwm="$c_hwm" -v nhwm="$n_hwm" \
    -v x="$((x1 - x0))" -v polls="$((p1 - p0))" -v lines="$((l1 - l0))" 'BEGIN {
    s = w / 1e9
    ocpu = ons / 1e6 * 60 / s; ncpu = nns / 1e6 * 60 / s
    ovcs = ovc / s; nvcs = nvc / s
    oxp = polls ? x / polls : 0
    printf "window_s                      %.1f\n", s
    printf "ours_polls                    %d\n", polls
    printf "nut_log_lines                 %d\n", lines
    printf "ours_cpu_ms_per_60s           %.1f\n", ocpu
    printf "nut_cpu_ms_per_60s            %.1f\n", ncpu
    printf "client_cpu_ms_per_60s         %.1f\n", cns / 1e6 * 60 / s
    printf "ours_peak_rss_kib             %d\n", ohwm
    printf "nut_peak_rss_kib              %d\n", nhwm
    printf "client_peak_rss_kib           %d\n", chwm
    printf "ours_voluntary_cs_per_s       %.2f\n", ovcs
    printf "nut_voluntary_cs_per_s        %.2f\n", nvcs
    printf "ours_exchanges_per_poll       %.1f\n", oxp
    printf "nut_driver_updates_per_poll   1\n"
    printf "ratio_cpu                     %.2f\n", ncpu ? ocpu / ncpu : 0
    printf "ratio_peak_rss                %.2f\n", nhwm ? ohwm / nhwm : 0
    printf "ratio_voluntary_cs            %.2f\n", nvcs ? ovcs / nvcs : 0
}'
