# Sourced by ./scripts/bench: a run's summary published into the tree it ran from.

# publish_run ROOT SUMMARY: copies SUMMARY to ROOT/docs/performance.json, renders the report,
# its two pictures and ROOT/README.md's Performance section from it, and keeps the run among
# ROOT/docs/machines, with the caller's `report` command; sets `kept` to what the keeping said.
publish_run() {
  local root=$1 summary=$2
  # The report is published with the summary it is rendered from, so that anyone can render it
  # again from the tree alone.
  cp "$summary" "$root/docs/performance.json"
  "${report[@]}" render --summary "$root/docs/performance.json" \
    --markdown "$root/docs/performance.md" --plot "$root/docs/performance.png" \
    --sweep-plot "$root/docs/performance-sweep.png" --readme "$root/README.md"
  kept=$("${report[@]}" keep --summary "$summary" --machines "$root/docs/machines")
}
