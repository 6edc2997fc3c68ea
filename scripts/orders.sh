# Sourced by ./scripts/run: colsum beside rowsum in CPU time, as the report measures them.

# compare_orders BUILD RUNS: runs colsum (column order) and bench/rowsum (colsum's source with
# main calling rowSum, built as colsum is: the report's row-order program) of the build tree
# BUILD, RUNS times each, one of each a round so that both see the same machine, each timed in
# CPU time (user and system, as GNU time reads them from wait4); prints each order's median and
# its runs' extremes, the ratio of the medians and its spread from the runs' extremes.
compare_orders() {
  local column_program=$1/colsum row_program=$1/bench/rowsum runs=$2 clock times column=() row=()
  local round
  clock=$(type -P time) || { echo "compare_orders needs GNU time (Debian: time)" >&2; return 1; }
  times=$(mktemp)
  # cpu_ms COMMAND...: one run's CPU time in milliseconds, its output dropped.
  cpu_ms() {
    "$clock" -f '%U %S' -o "$times" "$@" >/dev/null
    awk '{ printf "%.0f\n", ($1 + $2) * 1000 }' "$times"
  }
  for ((round = 0; round < runs; round++)); do
    column+=("$(cpu_ms "$column_program")")
    row+=("$(cpu_ms "$row_program")")
  done
  rm -f "$times"
  # The median, least and greatest of the figures given.
  local column_median column_least column_greatest row_median row_least row_greatest
  stats() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
      printf "%s %s %s\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'
  }
  read -r column_median column_least column_greatest < <(stats "${column[@]}")
  read -r row_median row_least row_greatest < <(stats "${row[@]}")
  printf '   column order (%s)  %6s ms of CPU time (%s runs: %s to %s)\n' \
    "${column_program##*/}" "$column_median" "$runs" "$column_least" "$column_greatest"
  printf '   row order (%s)     %6s ms of CPU time (%s runs: %s to %s)\n' \
    "${row_program##*/}" "$row_median" "$runs" "$row_least" "$row_greatest"
  # The ratio's spread: the least column run over the greatest row run, and the other way round.
  awk -v c="$column_median" -v r="$row_median" -v cl="$column_least" -v cg="$column_greatest" \
    -v rl="$row_least" -v rg="$row_greatest" -v n="$runs" 'BEGIN {
      printf "   column order takes %.2f times as long (medians of %d runs each; %.2f to %.2f from\n", c / r, n, cl / rg, cg / rl
      print "   the runs'"'"' extremes)" }'
}
