#!/usr/bin/env bash
# lintian.sh OUT: lintian finds no error in the package (warnings are listed).
set -euo pipefail
command -v lintian >/dev/null || { echo "SKIP: lintian is not installed (scripts/setup)"; exit 77; }
deb=$(ls "$1"/cartivo_*_amd64.deb)
lintian --fail-on error --info "$deb"
