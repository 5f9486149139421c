#!/usr/bin/env bash
# build_package.sh BUILD OUT: the package of the built tree, with CPack, into
# OUT, and unpacked into OUT/root (what the other packaging tests look at).
set -euo pipefail
build=$1 out=$2
command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is not installed (scripts/setup)"; exit 77; }
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" > "$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/cartivo_*_amd64.deb)
echo "built $deb"
ls "$out"/cartivo-dbgsym_*_amd64.ddeb >/dev/null || { echo "no debug symbols package"; exit 1; }
dpkg-deb -x "$deb" "$out/root"
for f in opt/norvane/cartivo/bin/CartivoService opt/norvane/cartivo/bin/CartivoCartApplication \
         opt/norvane/cartivo/bin/cartivo-status lib/systemd/system/cartivo.service lib/udev/rules.d/70-cartivo.rules \
         usr/lib/sysusers.d/cartivo.conf usr/lib/tmpfiles.d/cartivo.conf etc/xdg/autostart/CartivoEndUserTool.desktop \
         usr/share/man/man8/CartivoService.8.gz usr/share/man/man1/cartivo-status.1.gz \
         usr/share/doc/cartivo/copyright usr/share/doc/cartivo/operations.md opt/norvane/cartivo/share/cartivo/help/index.htm; do
    [ -e "$out/root/$f" ] || { echo "the package lacks /$f"; exit 1; }
done
ls "$out"/root/usr/lib/*/libCartivoUpdateCore.so.1 >/dev/null || { echo "the package lacks CartivoUpdateCore"; exit 1; }
# Stripped: the symbols are in the -dbgsym package.
if file "$out/root/opt/norvane/cartivo/bin/CartivoService" | grep -q 'not stripped'; then
    echo "CartivoService is not stripped"; exit 1
fi
