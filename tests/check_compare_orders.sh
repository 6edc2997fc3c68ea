#!/usr/bin/env bash
# check_compare_orders.sh SOURCE_DIR: ./scripts/run's comparison of colsum and rowsum, through
# stand-ins: programs that do nothing, and a GNU time that reports for each run a user and a
# system time of its own, so that the figures it must print are known. A comparison that
# counted user time alone, timed colsum as its row program, or took the ratio's spread from
# other extremes prints other figures.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/bench"
for program in colsum bench/rowsum; do
  printf '#!/bin/sh\nexit 0\n' >"$work/build/$program"
done
# Each program's runs in turn, in ms: user time, system time. colsum's CPU time runs are 400,
# 400, 420, 420 and 420 ms; rowsum's 100, 110, 105, 90 and 120.
printf '100 300\n110 290\n90 330\n120 300\n100 320\n' >"$work/colsum.times"
printf '90 10\n100 10\n95 10\n80 10\n110 10\n' >"$work/rowsum.times"
cat >"$work/bin/time" <<STANDIN
#!/usr/bin/env bash
# time -f FORMAT -o FILE PROGRAM: writes PROGRAM's next user and system seconds to FILE.
out=\$4 program=\${5##*/}
count=\$(cat "$work/\$program.count" 2>/dev/null || echo 0)
echo \$((count + 1)) >"$work/\$program.count"
sed -n "\$((count + 1))p" "$work/\$program.times" | awk '{ printf "%.3f %.3f\n", \$1 / 1000, \$2 / 1000 }' >"\$out"
STANDIN
chmod +x "$work/bin/time" "$work/build/colsum" "$work/build/bench/rowsum"
out=$(PATH="$work/bin:$PATH" bash -c 'source "$1/scripts/orders.sh" &&
  compare_orders "$2/build" 5' - "$source_dir" "$work")
fail() { echo "$*"$'\n'"it printed:"$'\n'"$out" >&2; exit 1; }
for expected in "column order (colsum)     420 ms of CPU time (5 runs: 400 to 420)" \
    "row order (rowsum)        105 ms of CPU time (5 runs: 90 to 120)" \
    "column order takes 4.00 times as long" "3.33 to 4.67 from"; do
  [[ "$out" == *"$expected"* ]] || fail "the comparison should say \"$expected\""
done
echo "the comparison prints the medians, extremes and ratio of user and system time"
