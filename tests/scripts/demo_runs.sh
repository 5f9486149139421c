#!/usr/bin/env bash
# scripts/demo end to end, the way a reader of the README runs it: the QD33
# cart (held still) at a 3 s poll, shown by cartivo-status; the readings follow the
# simulator (AC off, the charge falling), a PIN typed on the keypad reaches
# the status tool, the cloud double hears the cart, a second demo on the same
# root is refused, and Ctrl-C stops every process the demo started. Uses what the build folder holds (no setup, no
# build). Exit 77 (skipped) when the demo cannot have a trusted root here.
set -u
source_dir="$1"
build="$2"

base="${HOME:?}/.cache/cartivo-tests"
mkdir -p -- "$base"
chmod go-w -- "$base"
root=$(mktemp -d "$base/demo-XXXXXX")
out="$root.out"
# The QD33 cart without its timeline, so every change comes from this script.
scenario="$root.scenario.json"
cat >"$scenario" <<'JSON'
{"name": "QD33 cart held still", "devices": [
  {"slot": "power", "model": "qd32", "plugged": true, "values": {"ac": true, "charge": 90, "load": 30}},
  {"slot": "drawer", "model": "qd33", "plugged": true, "values": {"config": "33321", "pins": "1234;2345;4567"}}]}
JSON
demo_pid=""

stop_demo() {
  [ -n "$demo_pid" ] || return 0
  # Ctrl-C reaches the whole foreground group; the demo runs in a session of its own.
  kill -INT -- "-$demo_pid" 2>/dev/null
  local tries=150
  while kill -0 "$demo_pid" 2>/dev/null && ((tries-- > 0)); do sleep 0.1; done
  if kill -0 "$demo_pid" 2>/dev/null; then
    echo "FAIL: the demo did not stop within 15 s of Ctrl-C"
    kill -KILL -- "-$demo_pid" 2>/dev/null
    failed=$((failed + 1))
  fi
  demo_pid=""
}
finish() {
  stop_demo
  # Anything still running from the demo root was left behind by the demo.
  local left
  left=$(pgrep -f -- "$root" || true)
  if [ -n "$left" ]; then
    echo "FAIL: processes left running: $(ps -o pid=,args= -p ${left//$'\n'/,} 2>/dev/null)"
    kill -KILL $left 2>/dev/null
    failed=$((failed + 1))
  fi
  [ -n "${KEEP_DEMO_OUTPUT:-}" ] && cp -- "$out" "$KEEP_DEMO_OUTPUT"
  rm -rf -- "$root" "$out" "$scenario"
}
failed=0
trap finish EXIT

wait_until() { # seconds command...
  local tries=$(($1 * 10))
  shift
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The newest Power text of the status tool, one field per line.
last_power() { awk '/\] Power \(type 4\)/ { block = "" ; inside = 1; next } /^\[/ { inside = 0 } inside { block = block $0 "\n" } END { printf "%s", block }' "$out"; }
power_field() { last_power | awk -v key="$1" '$1 == key { print $NF }'; }
check() { # description command...
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=$((failed + 1)); fi
}

setsid "$source_dir/scripts/demo" --root "$root" --build-dir "$build" --skip-setup --skip-build --status --poll 3 \
  --scenario "$scenario" </dev/null >"$out" 2>&1 &
demo_pid=$!

if ! wait_until 60 grep -q "demo: showing cartivo-status" "$out"; then
  if grep -q "choose another --root" "$out"; then
    echo "SKIP: no trusted demo root here: $(grep 'choose another --root' "$out")"
    demo_pid=""
    exit 77
  fi
  echo "FAIL: the demo did not start:"; cat "$out"
  exit 1
fi
sim=("$build/bin/cartivo-sim" ctl --socket "$root/run/sim.sock")

connected() { [ "$(power_field CS)" = 1 ] && [ "$(power_field PS)" = 0 ]; }
check "the status tool shows the connected module on AC" wait_until 30 connected

# A second demo on the same root is refused before it touches anything; the
# first one goes on (the checks below run against it).
second=$(timeout 60 "$source_dir/scripts/demo" --root "$root" --build-dir "$build" --skip-setup --skip-build \
  --status --poll 3 --scenario "$scenario" </dev/null 2>&1)
second_rc=$?
real_root=$(cd -- "$root" && pwd -P)
refused() { [ "$second_rc" = 1 ] && [[ "$second" == *"demo: a demo is already running in $real_root (pid $demo_pid)"* ]]; }
check "a second demo on the same root is refused, naming the first one's pid" refused
check "the first demo keeps its simulator socket and cloud certificate" \
  test -S "$root/run/sim.sock" -a -e "$root/var/lib/cartivo-cloud/pki/ca.pem"
refused || echo "second demo (exit $second_rc): $second"

"${sim[@]}" ac off >/dev/null && "${sim[@]}" set power charge 25 >/dev/null
on_battery_low() { [ "$(power_field PS)" = 1 ] && [ "$(power_field CR)" -le 25 ] 2>/dev/null; }
check "AC off and a charge of 25 % show at the next polls" wait_until 20 on_battery_low

"${sim[@]}" keypad drawer 2345 >/dev/null
check "a PIN typed on the keypad reaches the status tool as a drawer event" \
  wait_until 20 grep -q "= PIN accepted (10)" "$out"

requests="$root/var/log/cartivo/cloud-requests.jsonl"
heard() { grep -q '"endpoint":"config"' "$requests" 2>/dev/null && grep -q '"endpoint":"power"' "$requests"; }
check "the cloud double hears the cart's configuration and power" wait_until 20 heard
check "the cloud's PIN list is the scenario's own" grep -q '"pins": \[1234, 2345, 4567\]' "$root/var/lib/cartivo-cloud/answers.json"
check "the options file turns the application's alerts on" \
  grep -q '"ChargeRemainingNotify"=dword:00000001' "$root/etc/cartivo/options/options.reg"

stop_demo
check "Ctrl-C stops the demo and says where its logs are" grep -q "demo: stopped; logs are in" "$out"
((failed == 0)) || { echo "--- demo output (last 60 lines)"; tail -n 60 "$out"; }
exit $((failed != 0))
