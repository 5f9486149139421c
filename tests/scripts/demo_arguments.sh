#!/usr/bin/env bash
# scripts/demo refuses a power poll interval the service would not keep: the
# cloud double hands --poll back and the service takes less than 3 s as 30 s,
# so the readings would change only twice a minute. Each refusal happens
# before anything is installed or started.
set -u
demo="$1"
failed=0
for poll in 0 1 2 x 1.5; do
  out=$("$demo" --poll "$poll" --skip-setup --skip-build 2>&1)
  rc=$?
  if [ "$rc" -ne 2 ] || [[ "$out" != *"3 or more"* ]]; then
    echo "--poll $poll: exit $rc, output: $out"
    failed=$((failed + 1))
  fi
done
out=$("$demo" --help 2>&1)
[[ "$out" == *"3 or more"* ]] || { echo "--help does not name the floor: $out"; failed=$((failed + 1)); }
echo "$((6 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
