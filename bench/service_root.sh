# Shared by the service benchmarks (sourced, POSIX sh): a throw-away service
# root and the cart simulator beside it.

# write_service_settings ROOT POLL_SECONDS: ROOT/etc/cartivo/machine.reg with
# the power poll interval and the service log in ROOT/service.log.
write_service_settings() {
    mkdir -p "$1/etc/cartivo"
    cat > "$1/etc/cartivo/machine.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]
"UsbPowerModulePollInterval"=dword:$(printf '%08x' "$2")

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\Logging]
"LogFilePath"="$1/service.log"
REG
}

# start_simulator SIM ROOT SOURCE_DIR [SCENARIO]: SIM (cartivo-sim) with the
# scenario file (default: the default scenario) on ROOT/sim.sock in the
# background; sets sim_pid and returns once the socket is there (exits when
# it does not come).
start_simulator() {
    "$1" --socket "$2/sim.sock" --scenario "${4:-$3/sim/scenarios/default.json}" > "$2/sim.out" 2>&1 &
    sim_pid=$!
    tries=0
    while [ ! -S "$2/sim.sock" ]; do
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "cartivo-sim did not start" >&2; cat "$2/sim.out" >&2; exit 1; }
        sleep 0.1
    done
}

# write_history_settings ROOT: the history in ROOT/var/lib/cartivo/history/
# history.csv (the folder the service approves under ROOT); LogToLocal is on
# by default.
write_history_settings() {
    mkdir -p "$1/etc/cartivo/options" "$1/var/lib/cartivo/history"
    cat > "$1/etc/cartivo/options/options.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\GlobalUserSettings]
"HistoryFilePath"="$1/var/lib/cartivo/history/history.csv"
REG
}

# install_status_client ROOT STATUS: copies STATUS (cartivo-status) to where
# the service accepts pipe clients, ROOT/opt/norvane/cartivo/bin, and prints
# the copy's path.
install_status_client() {
    mkdir -p "$1/opt/norvane/cartivo/bin"
    cp "$2" "$1/opt/norvane/cartivo/bin/cartivo-status"
    chmod -R go-w "$1/opt"
    echo "$1/opt/norvane/cartivo/bin/cartivo-status"
}

# make_trusted_root: a fresh directory whose every parent is writable by its
# owner only (the service gives its state only to clients installed in such
# a chain; /tmp is writable by all): under $BENCH_ROOT, by default
# $HOME/.cache/cartivo-bench. Prints its path.
make_trusted_root() {
    base=${BENCH_ROOT:-$HOME/.cache/cartivo-bench}
    mkdir -p "$base"
    chmod go-w "$base"
    mktemp -d "$base/run.XXXXXX"
}

# is_alive PID: the process exists and is not a zombie.
is_alive() {
    local st
    [ -r "/proc/$1/stat" ] || return 1
    st=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$st" ] && [ "$st" != Z ]
}

# stop_pid [PID]: SIGTERM, up to 5 s to end, then SIGKILL; reaps it when it
# is a child of this shell. Nothing to do without a pid. Safe under `set -e`:
# the status of the stopped process (143 after a TERM) is not this call's.
stop_pid() {
    local i
    [ -n "${1:-}" ] || return 0
    if is_alive "$1"; then
        kill -TERM "$1" 2>/dev/null || true
        for i in $(seq 1 50); do is_alive "$1" || break; sleep 0.1; done
        if is_alive "$1"; then kill -KILL "$1" 2>/dev/null || true; fi
    fi
    wait "$1" 2>/dev/null || true
}
