#!/usr/bin/env bash
# installed_layout.sh SOURCE BUILD OUT: the unpacked package (OUT/root, from
# build_package.sh) run the way production runs it, although the test runs as
# root: the service as the system account cartivo (made for the test when
# missing) holding only what the unit
# gives it (CAP_SYS_PTRACE, ambient, no new privileges), the clients as a
# throw-away ordinary user. Checks that code 131 stores its state in the state
# hive and that it survives a restart, that an old machine.reg state value is
# carried over, that the user can read and export the history but not write
# it, that the status client is served and a copy of it elsewhere is refused,
# that the service process holds no capability (the verifier only
# CAP_SYS_PTRACE), and what install says to a non-root user and about a
# program outside the served folder. Removes every account it made.
set -euo pipefail
src=$1 build=$2 pkg=$3

[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to create throw-away accounts"; exit 77; }
for tool in setpriv useradd userdel; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$pkg/root/opt/norvane/cartivo/bin/CartivoService" ] || { echo "the package was not built"; exit 1; }

svc=cartivo usr=cvtu$$
# The service serves only programs whose every folder up to / belongs to root
# and nobody else may write to: a build under /tmp (or any folder others can
# write to) is no place for the installed layout, so it goes to /var/lib then.
trusted_chain() {
    local dir=$1
    while :; do
        [ "$(stat -c %u "$dir")" = 0 ] || return 1
        case $(stat -c %A "$dir") in ?????w????|????????w?) return 1 ;; esac
        [ "$dir" = / ] && return 0
        dir=$(dirname "$dir")
    done
}
place=$(cd "$build" && pwd -P)
trusted_chain "$place" || place=/var/lib
work=$(mktemp -d "$place/cartivo-installed-layout.XXXXXX")
chmod 0755 "$work"
root=$work/root
pids=()
made_accounts=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for account in "${made_accounts[@]}"; do userdel "$account" >/dev/null 2>&1 || true; done
    for account in "${made_accounts[@]}"; do groupdel "$account" >/dev/null 2>&1 || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; for f in "$root/var/log/cartivo/service.out" "$root/var/log/cartivo/CartivoService.log"; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 60 "$f" >&2; }; done; exit 1; }
wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
    local deadline=$(( SECONDS + $1 )); shift
    while [ "$SECONDS" -lt "$deadline" ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

# The clients talk only to a service running as root, as themselves or as the
# account named cartivo: the service account must have that name. Made here
# (and removed) unless this machine has it already.
if ! getent passwd "$svc" >/dev/null; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --user-group "$svc"
    made_accounts+=("$svc")
fi
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --user-group "$usr"
made_accounts+=("$usr")

# The maintainer scripts, on a copy of the package under DPKG_ROOT: configure
# makes the accounts (in that root's /etc/passwd), the folders and the history
# path; purge removes settings, state and logs.
scripts_root=$work/dpkg-root
cp -a "$pkg/root" "$scripts_root"
dpkg-deb -e "$(ls "$pkg"/cartivo_*_amd64.deb)" "$work/control"
DPKG_ROOT=$scripts_root sh "$work/control/postinst" configure > "$work/postinst.out" 2>&1 \
    || { cat "$work/postinst.out"; fail "postinst configure failed"; }
grep -q '^cartivo:' "$scripts_root/etc/passwd" || fail "postinst made no account cartivo"
grep -q '^cartivo-users:' "$scripts_root/etc/group" || fail "postinst made no group cartivo-users"
[ "$(stat -c %a "$scripts_root/var/lib/cartivo")" = 755 ] || fail "postinst: /var/lib/cartivo is not 0755"
[ "$(stat -c %a "$scripts_root/etc/cartivo/options")" = 2775 ] || fail "postinst: the Options folder is not 2775"
grep -q '"HistoryFilePath"="/var/lib/cartivo/history/history.csv"' "$scripts_root/etc/cartivo/options/options.reg" \
    || fail "postinst gave no history path"
DPKG_ROOT=$scripts_root sh "$work/control/postrm" purge || fail "postrm purge failed"
[ ! -e "$scripts_root/etc/cartivo" ] && [ ! -e "$scripts_root/var/lib/cartivo" ] || fail "purge left the data"
[ -e "$scripts_root/opt/norvane/cartivo/bin/CartivoService" ] || fail "purge removed more than the data"

# The package's files, as dpkg puts them.
cp -a "$pkg/root" "$root"
bin=$root/opt/norvane/cartivo/bin

# The package's tmpfiles.d entry (what systemd-tmpfiles --create does at
# install), with the service's own group in place of cartivo-users.
while read -r type path mode user group _; do
    case "$type" in d) ;; *) continue ;; esac
    group=${group/cartivo-users/$svc} # the settings group is not needed here
    mkdir -p "$root$path"
    chown "$user:$group" "$root$path"
    chmod "$mode" "$root$path"
done < <(grep -v '^#' "$root/usr/lib/tmpfiles.d/cartivo.conf")
# What RuntimeDirectory= makes.
mkdir -p "$root/run/cartivo" && chown "$svc:$svc" "$root/run/cartivo" && chmod 0755 "$root/run/cartivo"
[ "$(stat -c %a "$root/var/lib/cartivo")" = 755 ] || fail "/var/lib/cartivo is not readable by users"

# An administrator's settings, and a state value an older installation left
# in machine.reg.
cat > "$root/etc/cartivo/machine.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]
"UsbPowerModulePollInterval"=dword:00000001

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\State]
"ReplaceBatteryCount"=dword:00000007
REG
chmod 0644 "$root/etc/cartivo/machine.reg"
cat > "$root/etc/cartivo/options/options.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\GlobalUserSettings]
"HistoryFilePath"="$root/var/lib/cartivo/history/history.csv"
REG
chown "$svc:$svc" "$root/etc/cartivo/options/options.reg"
chmod 0664 "$root/etc/cartivo/options/options.reg"
machine_before=$(sha256sum < "$root/etc/cartivo/machine.reg")

as_service() { exec setpriv --reuid="$svc" --regid="$svc" --init-groups "$@"; } # run in the background: $! is the program
as_user() { setpriv --reuid="$usr" --regid="$usr" --init-groups env CARTIVO_ROOT="$root" "$@"; }

# The simulated cart, as the service account.
mkdir -p "$work/sim" && chown "$svc:$svc" "$work/sim"
as_service "$build/bin/cartivo-sim" --socket "$work/sim/sim.sock" --scenario "$src/sim/scenarios/default.json" \
    > "$work/sim.out" 2>&1 &
pids+=($!)
wait_for 30 test -S "$work/sim/sim.sock" || fail "the simulator did not start"

service_pid=
start_service() {
    # As systemd starts the unit: the account, CAP_SYS_PTRACE ambient and in
    # the bounding set, no new privileges.
    setpriv --reuid="$svc" --regid="$svc" --init-groups --inh-caps=+sys_ptrace --ambient-caps=+sys_ptrace \
        --bounding-set=-all,+sys_ptrace --no-new-privs \
        env CARTIVO_ROOT="$root" CARTIVO_HID="sim:$work/sim/sim.sock" \
        CARTIVO_EVENT_LOG="$root/var/log/cartivo/events.jsonl" NOTIFY_SOCKET= INVOCATION_ID= \
        "$bin/CartivoService" run >> "$root/var/log/cartivo/service.out" 2>&1 &
    service_pid=$!
    pids+=("$service_pid")
    wait_for 60 as_user timeout 10 "$bin/cartivo-status" --json || fail "the status client is not served"
}
stop_service() {
    kill -TERM "$service_pid"
    wait "$service_pid" || true
}

start_service
echo "service running as $svc (pid $service_pid)"

# Privileges: the network-facing process holds nothing; the verifier only CAP_SYS_PTRACE.
cap_eff() { awk '/^CapEff:/ { print $2 }' "/proc/$1/status"; }
[ "$(cap_eff "$service_pid")" = 0000000000000000 ] || fail "the service holds capabilities: $(cap_eff "$service_pid")"
for task in /proc/"$service_pid"/task/*; do
    [ "$(awk '/^CapEff:/ { print $2 }' "$task/status")" = 0000000000000000 ] || fail "thread $task holds capabilities"
done
verifier=$(pgrep -P "$service_pid" -f -- --pipe-client-verifier || true)
[ -n "$verifier" ] || fail "no client verifier process"
[ "$(cap_eff "$verifier")" = 0000000000080000 ] || fail "the verifier holds $(cap_eff "$verifier"), not CAP_SYS_PTRACE alone"
[ "$(awk '/^Uid:/ { print $3 }' "/proc/$verifier/status")" = "$(id -u "$svc")" ] || fail "the verifier does not run as the service account"
echo "capabilities: service $(cap_eff "$service_pid"), verifier $(cap_eff "$verifier")"

# The status client, as the desktop user, is served; a copy elsewhere is not.
as_user "$bin/cartivo-status" --json | grep -q '"Power"' || fail "the status client got no Power state"
mkdir -p "$work/elsewhere" && cp "$bin/cartivo-status" "$work/elsewhere/"
if as_user timeout 20 "$work/elsewhere/cartivo-status" --json >/dev/null 2>&1; then
    fail "a copy outside the installed folder was served"
fi
wait_for 10 grep -q "named pipe client process executable is not in the expected location" \
    "$root/var/log/cartivo/CartivoService.log" || fail "the refused copy is not logged"

# Code 131, from the desktop user: stored in the state hive by the service.
as_user "$bin/CartivoService" control 131 || fail "code 131 was not delivered"
state=$root/var/lib/cartivo/state.reg
wait_for 20 grep -q '"ReplaceResult"' "$state" || fail "ReplaceResult was not stored in $state"
[ "$(stat -c %U "$state")" = "$svc" ] || fail "state.reg is not the service account's"
grep -q "is not stored" "$root/var/log/cartivo/CartivoService.log" && fail "a value the service writes was not stored"
grep -q '"ReplaceBatteryCount"' "$state" || fail "the old ReplaceBatteryCount was not carried over"
grep -q "carried over from $root/etc/cartivo/machine.reg" "$root/var/log/cartivo/CartivoService.log" \
    || fail "the carry-over is not logged"
[ "$(sha256sum < "$root/etc/cartivo/machine.reg")" = "$machine_before" ] || fail "machine.reg was changed"
result=$(sed -n 's/^"ReplaceResult"=dword:\(.*\)\r\{0,1\}$/\1/p' "$state")
[ -n "$result" ] || fail "no ReplaceResult in state.reg"
# The user cannot change it.
if as_user sh -c "echo x >> '$state'" 2>/dev/null; then fail "the desktop user can write state.reg"; fi

# It survives a restart: the service and the user's config read it from state.reg.
stop_service
start_service
as_user "$bin/CartivoService" config > "$work/config.out" 2>&1 || fail "config failed for the desktop user"
grep -Eq "ReplaceResult.*$((16#$result))" "$work/config.out" || { cat "$work/config.out"; fail "config does not show ReplaceResult $result"; }

# History: written by the service, readable and exportable by the user, writable by nobody else.
history=$root/var/lib/cartivo/history/history.csv
wait_for 30 test -s "$history" || fail "no history was written"
as_user head -n 3 "$history" | grep -q '^Date' || fail "the desktop user cannot read the history"
mkdir -p "$work/export" && chown "$usr:$usr" "$work/export"
as_user cp "$history" "$work/export/history.csv" || fail "the desktop user cannot export the history"
if as_user sh -c "echo x >> '$history'" 2>/dev/null; then fail "the desktop user can write the history"; fi
[ "$(stat -c %U "$history")" = "$svc" ] || fail "the history is not the service account's"

# install: a non-root user on the real root is told so, and nothing is written.
out=$(setpriv --reuid="$usr" --regid="$usr" --init-groups env -u CARTIVO_ROOT "$bin/CartivoService" install 2>&1) \
    && fail "install by a non-root user succeeded"
echo "$out" | grep -q "must be run as root" || fail "install by a non-root user says: $out"
# A program outside the served folder is refused.
out=$(CARTIVO_ROOT=$root "$build/bin/CartivoService" install 2>&1) && fail "install from the build tree succeeded"
echo "$out" | grep -q "serves clients only from $bin" || fail "install from elsewhere says: $out"
[ ! -e "$root/etc/systemd/system/cartivo.service" ] || fail "a refused install wrote the unit"

stop_service
echo "installed layout: all checks passed"
