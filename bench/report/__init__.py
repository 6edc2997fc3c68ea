"""The performance report: its measurements that are not C++ programs of their own, the
summary of all of them, and the report rendered from that summary alone.

Its modules keep measuring (measure), statistics (stats), the model and its prediction (model,
predict), the summary (summary), what the report finds in it (findings), the machines kept in
docs/machines/ (machines), the model priced again on each of them (check) and the telling
(render, pictures) apart; facts holds the constants all of them share.

  python3 -m report programs   --programs COLSUM COLSUM_FASTMATH --phases COLSUM_PHASES
                               --subnormal PLAIN FASTMATH --units UNIT_PROCESS
                               --unit-walks UNIT_WALKS [--predicted NAME ...] --rounds N
                               [--seconds S --fewest-rounds M] --out programs.json
  python3 -m report cachegrind --program COLSUM --runner KERNEL_RUNNER --out cachegrind.json
  python3 -m report summarize  --bench-json B --pairs-json P [P ...] --pair-unit-walks U [U ...]
                               --programs-json G --cachegrind-json C --sweep-json S [S ...]
                               --sweep-unit-walks W [W ...] --compiler TEXT --pinned-core N
                               --suite-seconds S [--stage-start NAME SECONDS ...]
                               [--machines DIR] --out summary.json
  python3 -m report render     --summary summary.json (--out DIR | --markdown M --plot PNG
                               --sweep-plot PNG [--readme README])
  python3 -m report keep       --machines DIR [--summary summary.json [--another-run]
                               [--source TEXT]] [--upgrade]
  python3 -m report check      --machines DIR [--known-misses FILE]
  python3 -m report findings   --summary S [--machines DIR] --out S2
  python3 -m report predict    --summary summary.json --rows R --cols C [--order column|row]
                               [--pages 4KiB|2MiB] [--memory zero|written] [--fastest]
"""
