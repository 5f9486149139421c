#!/usr/bin/env bash
# unit_security.sh OUT: the packaged unit passes systemd-analyze verify, and
# its exposure by systemd-analyze security is at most 2.5.
set -euo pipefail
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
root=$1/root
unit=$root/lib/systemd/system/cartivo.service
# verify checks that ExecStart's program exists: look at it inside the unpacked package.
systemd-analyze verify --root="$root" "$unit"
systemd-analyze security --offline=yes --root="$root" --threshold=25 "$unit" | tail -n 3
