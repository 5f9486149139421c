#!/usr/bin/env bash
# unit_security.sh OUT: the packaged unit passes systemd-analyze verify, and
# its exposure by systemd-analyze security is at most 2.5.
set -euo pipefail
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
root=$(cd "$1/root" && pwd)
unit=$root/lib/systemd/system/cartivo.service
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# verify checks that ExecStart's program exists: the same unit, pointing at
# the program inside the unpacked package. Its man page is looked up there too.
sed "s|^ExecStart=\"/opt/|ExecStart=\"$root/opt/|" "$unit" > "$work/cartivo.service"
if command -v man >/dev/null; then
    MANPATH=$root/usr/share/man systemd-analyze verify "$work/cartivo.service"
else
    systemd-analyze verify --man=no "$work/cartivo.service"
fi
systemd-analyze security --offline=yes --threshold=25 "$unit" | tail -n 1
