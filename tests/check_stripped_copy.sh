#!/usr/bin/env bash
# check_stripped_copy.sh BUILT SHIPPED: fails unless SHIPPED is BUILT stripped: BUILT carries its
# symbols, SHIPPED neither symbols nor debug information, and the two load the same bytes (the
# contents of every loaded section, as objcopy lays them out). So the program that a package
# ships is the one the tests ran.
set -euo pipefail
built=$1
shipped=$2
fail() { echo "$*" >&2; exit 1; }
sections() { readelf -S -W "$1"; }
sections "$built" | grep -q '\.symtab' || fail "$built carries no symbols, so it is not what the tests built"
! sections "$shipped" | grep -qE '\.symtab|\.debug_' || fail "$shipped is not stripped"
loaded=$(mktemp -d)
trap 'rm -rf "$loaded"' EXIT
objcopy -O binary "$built" "$loaded/built"
objcopy -O binary "$shipped" "$loaded/shipped"
cmp -s "$loaded/built" "$loaded/shipped" || fail "$shipped loads other bytes than $built"
echo "$shipped is $built stripped"
