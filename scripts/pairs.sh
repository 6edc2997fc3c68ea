# Sourced by ./scripts/bench: the paired passes behind every ratio, process by process, and the
# unit walks the headline is predicted from, among them.

# What the unit walks for the headline and the sweep leave out: their passes are over written
# memory, which takes no faults, and the latency chase and the two walks that test the report's
# sentences are read from the programs' rounds alone. A third of a walk's time.
written_pass_walks=(--without faults,latency,stride_spread,huge_pages)

# paired_passes BIN RESULTS PROCESSES FEWEST BY: runs BIN's bench/traversal_pairs as PROCESSES
# processes, or no fewer than FEWEST where another would end past BY seconds of the caller's
# `elapsed`, each under the caller's `pin`, writing RESULTS/pairs-N.json; and after every
# second process BIN's bench/unit_walks, writing RESULTS/units-pairs-N.json.
paired_passes() {
  local bin=$1 results=$2 processes=$3 fewest=$4 by=$5 took=0 process began
  for process in $(seq -w "$processes"); do
    if (( 10#$process > fewest && $(elapsed) + took > by )); then
      echo "  $(( 10#$process - 1 )) processes: another would end past ${by} s"
      break
    fi
    began=$(elapsed)
    echo "  process ${process#0} of $processes"
    "${pin[@]}" "$bin/bench/traversal_pairs" --seconds-per-ratio 0.5 --min-rounds 3 \
      --max-rounds 101 --out "$results/pairs-$process.json" 2>/dev/null
    # The headline is predicted from unit walks of the same minutes as its paired passes, three
    # at least, so that the median outvotes a walk that met a slow spell of the host.
    if (( 10#$process % 2 == 0 )); then
      "${pin[@]}" "$bin/bench/unit_walks" --repeats 1 "${written_pass_walks[@]}" \
        --out "$results/units-pairs-$process.json"
    fi
    took=$(( $(elapsed) - began ))
  done
}
