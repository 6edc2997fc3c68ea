#!/usr/bin/env bash
# check_run_presets.sh SOURCE_DIR: ./scripts/test's gate, run_presets, against a stand-in cmake
# on PATH whose preset "broken" fails its tests. It must print that preset as FAILED, the others
# as ok, count the tests of all three and return non-zero; and return zero when all pass.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A tree of its own, so that run_presets' logs land there and not in the real build folder.
mkdir -p "$work/scripts" "$work/bin"
cp "$source_dir/scripts/common.sh" "$work/scripts/"
cat >"$work/bin/cmake" <<'STANDIN'
#!/bin/sh
# cmake --workflow --preset NAME, as ctest's closing lines show it.
if [ "$3" = broken ]; then
  echo "67% tests passed, 1 tests failed out of 3"
  exit 8
fi
echo "100% tests passed, 0 tests failed out of 3"
STANDIN
chmod +x "$work/bin/cmake"

# In a shell of its own, as ./scripts/test runs it: nothing of this script's settings carries in.
gate() {
  PATH="$work/bin:$PATH" bash -c 'source "$0/scripts/common.sh" && run_presets "$@"' "$work" "$@"
}

status=0
output=$(gate good broken other 2>&1) || status=$?
fail() { echo "run_presets: $*"; echo "$output"; exit 1; }
[ "$status" -ne 0 ] || fail "returned 0 with a failing preset"
grep -Eq '^broken +2 +1 .*FAILED' <<<"$output" || fail "did not show the failing preset as FAILED"
grep -Eq '^good +3 +0 .* ok$' <<<"$output" || fail "did not show a passing preset as ok"
grep -qx 'tests: 8 passed, 1 failed' <<<"$output" || fail "miscounted the tests"

status=0
output=$(gate good other 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "returned $status with every preset passing"
echo "run_presets: a failing preset fails the run, passing ones pass it"
