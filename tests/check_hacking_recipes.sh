#!/usr/bin/env bash
# check_hacking_recipes.sh SOURCE_DIR BUILD_DIR: runs every recipe of HACKING.md's block of
# them, from SOURCE_DIR with b set to BUILD_DIR, and fails unless each prints what its comment
# says ("# ... prints TEXT", TEXT up to a parenthesis). The block is the sh code that follows
# the "<!-- recipes:" marker; its first line, which sets b, is the reader's and is skipped.
set -euo pipefail
source_dir=$1
export b=$2
block=$(awk '/^<!-- recipes:/ { found = 1; next }
  found && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$source_dir/HACKING.md")
[ -n "$block" ] || { echo "HACKING.md has no block of recipes" >&2; exit 1; }
# What the recipes need; where it is missing the test is skipped (exit 77), except in CI.
unmet=""
for tool in gdb objdump perf valgrind cg_annotate python3 setarch; do
  command -v "$tool" >/dev/null || unmet+=" $tool is not installed;"
done
if [ "$(id -u)" -ne 0 ] && [ "$(cat /proc/sys/kernel/perf_event_paranoid)" -gt 2 ]; then
  unmet+=" perf may not record your page faults (kernel.perf_event_paranoid > 2);"
fi
if [ -n "$unmet" ]; then
  echo "cannot run the recipes:$unmet" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
cd "$source_dir"
expected="" ran=0 failed=0
while IFS= read -r line; do
  case "$line" in
    b=*) ;;
    "# "*" prints "*)
      expected=${line#* prints }
      expected=${expected%% (*}
      ;;
    *)
      [ -n "$expected" ] || { echo "no 'prints' comment before: $line" >&2; exit 1; }
      printed=$(bash -o pipefail -c "$line" 2>&1) || true
      ran=$((ran + 1))
      if [[ "$printed" != *"$expected"* ]]; then
        echo "FAILED: $line"$'\n'"  should print: $expected"$'\n'"  printed:"$'\n'"$printed" >&2
        failed=$((failed + 1))
      fi
      expected=""
      ;;
  esac
done <<<"$block"
echo "$ran recipes run, $failed failed"
[ "$ran" -gt 0 ] && [ "$failed" -eq 0 ]
