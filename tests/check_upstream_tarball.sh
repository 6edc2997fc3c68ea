#!/usr/bin/env bash
# check_upstream_tarball.sh SOURCE_DIR WORK_DIR: the upstream tarball as a user downloads it.
# Unpacks `git archive HEAD` of SOURCE_DIR (the committed tree, without what .gitattributes
# leaves out) into WORK_DIR, where there is no .git and no debian/, and runs there the README's
# from-source commands, with HOME in WORK_DIR so that ~/.local is too, then the installed
# programs and the tests.
set -euo pipefail
source_dir=$1
work=$2
fail() { echo "$*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/home" "$work/run"
git -C "$source_dir" archive --format=tar --prefix=source/ HEAD | tar -xf - -C "$work"
src="$work/source"
for absent in .git debian; do
  [ ! -e "$src/$absent" ] || fail "the upstream tarball holds $absent/"
done

# The commands are the lines of the README's sh block after "From source", comments and all.
commands=$(awk '/^From source/ { found = 1 } found && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit } inside' "$source_dir/README.md")
[ -n "$commands" ] || fail "the README has no from-source commands"
echo "=== the README's from-source commands, in the unpacked tarball:"
echo "$commands"
(cd "$src" && HOME="$work/home" bash -euo pipefail -c "$commands") >"$work/from-source.log" 2>&1 ||
  { tail -n 40 "$work/from-source.log" >&2; fail "the README's from-source commands failed there"; }

bin="$work/home/.local/bin"
(cd "$work/run" && "$bin/vecdemo" >vecdemo.out && "$bin/colsum" >colsum.out) ||
  fail "the installed programs failed"
printf 'vecLen = 10\nvec1 = 9 3 7 8 8 6 8 2 2 5 \n' | cmp -s - "$work/run/vecdemo.out" ||
  fail "the installed vecdemo printed: $(cat "$work/run/vecdemo.out")"
[ "$(stat -c %s "$work/run/vecWrite.bin")" -eq 40 ] || fail "the installed vecdemo wrote no 40 bytes"
[ "$(cat "$work/run/colsum.out")" = 0 ] || fail "the installed colsum printed: $(cat "$work/run/colsum.out")"

echo "=== the tests, in the unpacked tarball's build"
(cd "$src" && ctest --preset release) >"$work/tests.log" 2>&1 ||
  { grep -A 30 'tests failed' "$work/tests.log" >&2; fail "the tests fail in the unpacked tarball"; }
sed -n 's/^.*tests passed, 0 tests failed out of \([0-9]*\)$/all \1 tests pass there/p' "$work/tests.log"
echo "the upstream tarball configures, builds, installs, runs and passes its tests on its own"
rm -rf "$work"
