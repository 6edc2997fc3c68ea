#!/usr/bin/env bash
# check_paired_passes.sh SOURCE_DIR: ./scripts/bench's paired passes, through stand-ins of
# traversal_pairs and unit_walks that only write the file they are given: every process, the
# headline's unit walks after every second one, and no process begun past the time budget but
# the fewest. A loop that walked after every fourth process, or ran on past its budget, leaves
# other files.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/bench"
for program in traversal_pairs unit_walks; do
  # PROGRAM ... --out FILE ...: writes FILE.
  printf '#!/usr/bin/env bash\nwhile (($#)); do [[ $1 == --out ]] && echo {} >"$2"; shift; done\n' \
    >"$work/build/bench/$program"
  chmod +x "$work/build/bench/$program"
done
fail() { echo "$*" >&2; exit 1; }
# passes NOW: the files paired_passes leaves, 8 processes and 6 at the fewest, 100 s at the most,
# on a clock that always reads NOW seconds.
passes() {
  rm -rf "$work/results" && mkdir "$work/results"
  bash -c 'source "$1/scripts/pairs.sh" && pin=() && now=$3 && elapsed() { echo "$now"; } &&
    paired_passes "$2/build" "$2/results" 8 6 100' - "$source_dir" "$work" "$1" >/dev/null
  (cd "$work/results" && ls | sort | tr '\n' ' ')
}
# FILES N WALKED...: pairs-1.json to pairs-N.json, then units-pairs-W.json for each W, sorted.
files() {
  local count=$1 walked
  shift
  for ((walked = 1; walked <= count; walked++)); do printf 'pairs-%s.json ' "$walked"; done
  for walked in "$@"; do printf 'units-pairs-%s.json ' "$walked"; done
}
[[ $(passes 0) == "$(files 8 2 4 6 8)" ]] ||
  fail "within the budget: $(passes 0), not $(files 8 2 4 6 8)"
[[ $(passes 500) == "$(files 6 2 4 6)" ]] ||
  fail "past the budget: $(passes 500), not $(files 6 2 4 6)"
echo "every process ran, the walks after every second one, and no more than the fewest late"
